/*
 * Carries an update from a list of feed addresses to an installed package. A builder checks its
 * endpoints and copies its settings into an `Updater`, whose `check` asks the endpoints in order
 * until one gives a usable feed. If the comparator takes the offered version, the entry for this
 * platform becomes an `Update`. That object holds its own copy of the settings, so it can download
 * and install without the `Updater`. Package bytes have to pass the signature and version checks
 * before they are returned or unpacked.
 */
#include "platform/updater/updater.hpp"

#include <fmt/format.h>

#include <regex>

#include "platform/updater/install.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/strict_json.hpp"

namespace vostrel::updater {
namespace {

constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty: an empty string is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Control characters and "+" are percent-encoded, so build metadata arrives as %2B.
std::string encoded_version(const std::string& version) {
  std::string out;
  // Unsigned, so bytes of UTF-8 text above 127 pass through unchanged; as negative values they
  // would count as below 32 and be encoded.
  for (unsigned char c : version) {
    if (c < 32 || c == 127 || c == '+')
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

Result<std::string> string_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return fail(fmt::format("missing field `{}`", name));
  if (!it->is_string()) return fail(fmt::format("invalid type: expected a string for `{}`", name));
  return it->get<std::string>();
}

// An absent member and a null both give an empty optional; another type is an error, not a missing
// value.
Result<std::optional<std::string>> optional_string_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("invalid type: expected a string or null for `{}`", name));
  return std::optional<std::string>(it->get<std::string>());
}

// Checks the shape and the range of each field. The offset is required: 2024-05-01T10:00:00Z
// passes, the same text without the Z does not. Second 60 is allowed for leap seconds.
bool is_rfc3339(const std::string& text) {
  static const std::regex pattern(
      R"(^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])[Tt ]([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d)$)");
  return std::regex_match(text, pattern);
}

Result<std::vector<std::uint8_t>> fetch_package(const Update& update, const ChunkCallback& on_chunk) {
  std::vector<std::uint8_t> package;
  // The callback gets each chunk before it is stored, and so before the signature is checked. It
  // suits progress display, not use of the content.
  auto collect = [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) {
    if (on_chunk) on_chunk(chunk, total);
    package.insert(package.end(), chunk.begin(), chunk.end());
  };
  HttpOptions options{.accept = "application/octet-stream",
                      .https_only = false,
                      .extra_ca_file = update.settings.extra_ca_file};
  auto response = http_get(update.download_url, options, collect);
  if (!response) return fail(response.error());
  // The status is looked at after the transfer, so whatever was collected from an error response
  // is dropped here.
  if (response->status < 200 || response->status > 299)
    return fail(
        fmt::format("`Download request failed with status: {}`", status_with_reason(response->status)));
  return package;
}

// Ties the bytes to the signature first, then the signed comment to the offered version. A
// correctly signed 1.0.0 package offered as 2.0.0 is refused when its comment names 1.0.0.
Result<void> verify(const Update& update, std::span<const std::uint8_t> package) {
  auto trusted_comment = verify_package_signature(package, update.signature, update.settings.pubkey);
  if (!trusted_comment) return fail(trusted_comment.error());
  return check_signed_version(*trusted_comment, update.version);
}

}  // namespace

// Placeholders are filled in both spellings, plain braces and braces percent-encoded with capital
// hex digits. For version 1.2.0+5, `{{target}}/{{arch}}/{{current_version}}` becomes
// linux/x86_64/1.2.0%2B5.
std::string fill_endpoint(std::string endpoint, const UpdaterSettings& settings) {
  std::string version = encoded_version(settings.running_version.text());
  std::string kind = settings.installer_kind.empty() ? "unknown" : settings.installer_kind;
  replace_all(endpoint, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(endpoint, "%7B%7Btarget%7D%7D", kTarget);
  replace_all(endpoint, "%7B%7Barch%7D%7D", kArch);
  replace_all(endpoint, "%7B%7Bbundle_type%7D%7D", kind);
  replace_all(endpoint, "{{current_version}}", version);
  replace_all(endpoint, "{{target}}", kTarget);
  replace_all(endpoint, "{{arch}}", kArch);
  replace_all(endpoint, "{{bundle_type}}", kind);
  return endpoint;
}

// The most specific key comes first because `choose_platform` takes the first match. Kind "deb"
// gives linux-x86_64-deb, then linux-x86_64; the list is never empty.
std::vector<std::string> platform_candidates(const std::string& installer_kind) {
  std::vector<std::string> keys;
  if (!installer_kind.empty()) keys.push_back(fmt::format("{}-{}-{}", kTarget, kArch, installer_kind));
  keys.push_back(fmt::format("{}-{}", kTarget, kArch));
  return keys;
}

// Accepts two layouts: a `platforms` object with an entry per key, or one `url` and `signature` at
// the top level. The result has either `platforms` or both flat fields set, which
// `choose_platform` relies on.
Result<FeedOffer> read_feed_document(const Json& document) {
  if (!document.is_object()) return fail("invalid type: expected the feed to be a JSON object");
  // `name` is accepted in place of `version`; a feed with both is refused, as a repeated field
  // would be.
  bool has_version = document.contains("version"), has_name = document.contains("name");
  if (has_version && has_name) return fail("duplicate field `version`");
  auto version_text = string_member(document, has_name ? "name" : "version");
  if (!version_text) return fail(version_text.error());
  // A view into `version_text`, so leading v's drop without a copy and the error below can still
  // quote the original: v1.4.0 is read as 1.4.0.
  std::string_view bare = *version_text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = parse_semver(bare);
  if (!version)
    return fail(fmt::format("invalid value for `version`: {} is not a semantic version", *version_text));
  FeedOffer offer{.version = std::move(*version)};
  auto notes = optional_string_member(document, "notes");
  if (!notes) return fail(notes.error());
  offer.notes = *notes;
  auto pub_date = optional_string_member(document, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date && !is_rfc3339(**pub_date))
    return fail(fmt::format("invalid value for `pub_date`: {} is not an RFC 3339 date-time", **pub_date));
  offer.pub_date = *pub_date;
  // A null `platforms` falls through to the flat layout, but an empty object does not: it is kept
  // and matches no candidate.
  if (auto platforms = document.find("platforms"); platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid type: expected an object or null for `platforms`");
    // Entries for other platforms are checked too, so one bad entry refuses the whole feed.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object())
        return fail(fmt::format("invalid type: expected an object for platform `{}`", key));
      auto url = string_member(entry, "url");
      if (!url) return fail(url.error());
      if (auto parsed = check_url(*url); !parsed) return fail(parsed.error());
      if (auto signature = string_member(entry, "signature"); !signature) return fail(signature.error());
    }
    offer.platforms = *platforms;
    return offer;
  }
  auto url = string_member(document, "url");
  if (!url) return fail("the `url` field was not set on the updater response");
  if (auto parsed = check_url(*url); !parsed) return fail(parsed.error());
  auto signature = string_member(document, "signature");
  if (!signature) return fail("the `signature` field was not set on the updater response");
  offer.flat_url = *url;
  offer.flat_signature = *signature;
  return offer;
}

// The flat layout has no keys, so the first candidate takes it whatever its name. With
// `platforms`, members are read without a check, so the offer must come from `read_feed_document`,
// which made sure both strings exist.
Result<std::pair<std::string, std::string>> choose_platform(const FeedOffer& offer,
                                                            const std::vector<std::string>& candidates) {
  for (const auto& key : candidates) {
    if (offer.platforms) {
      auto entry = offer.platforms->find(key);
      if (entry != offer.platforms->end())
        return std::pair{(*entry)["url"].get<std::string>(), (*entry)["signature"].get<std::string>()};
    } else if (offer.flat_url && offer.flat_signature) {
      return std::pair{*offer.flat_url, *offer.flat_signature};
    }
  }
  std::string listed;
  for (const auto& key : candidates) listed += (listed.empty() ? "\"" : ", \"") + key + "\"";
  return fail(fmt::format(
      "None of the fallback platforms `[{}]` were found in the response `platforms` object", listed));
}

// The list is stored only after every address passed, so a failure leaves the earlier endpoints in
// place. An empty list is accepted here and refused by `build`.
Result<void> UpdaterBuilder::set_endpoints(std::vector<std::string> urls) {
  for (const auto& url : urls) {
    if (auto parsed = check_url(url); !parsed) return parsed;
    if (url_scheme(url) != "https") return fail(kInsecureEndpoint);
  }
  settings_.endpoints = std::move(urls);
  return {};
}

Result<Updater> UpdaterBuilder::build() const {
  if (settings_.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  // Endpoints preset through the constructor never went through `set_endpoints`, so they are
  // checked here.
  for (const auto& url : settings_.endpoints) {
    if (auto parsed = check_url(url); !parsed) return fail(parsed.error());
    if (url_scheme(url) != "https") return fail(kInsecureEndpoint);
  }
  Updater updater;
  updater.settings_ = settings_;
  // By default only a strictly higher version counts; an equal or lower one needs a comparator of
  // the caller's own.
  updater.comparator_ = comparator_ ? comparator_ : [](const SemVer& running, const SemVer& offered) {
    return compare_precedence(offered, running) > 0;
  };
  return updater;
}

// An empty optional means there is nothing to install, from a 204 or a version the comparator
// turned down; an error means no usable answer was found.
Result<std::optional<Update>> Updater::check() const {
  std::optional<std::string> remembered_failure;
  std::optional<Json> document;
  for (const auto& endpoint : settings_.endpoints) {
    std::string url = fill_endpoint(endpoint, settings_);
    if (auto parsed = check_url(url); !parsed) return fail(parsed.error());
    std::string body;
    HttpOptions options{
        .accept = "application/json", .https_only = true, .extra_ca_file = settings_.extra_ca_file};
    auto response =
        http_get(url, options, [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t>) {
          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        });
    if (!response) {
      // Kept in case no later endpoint answers; a later failure of this kind replaces it.
      remembered_failure = response.error();
      continue;
    }
    // Moves on without recording anything. If the first endpoint is unreachable and the second
    // gives 404, the first one's error is reported; if all give 404, the general message below is.
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return std::optional<Update>();
    // This lenient parse separates two cases: a body that is not JSON ends the whole check, while
    // JSON the strict parser refuses, such as one with a repeated key, only passes the turn to the
    // next endpoint.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return fail("error decoding response body");
    if (auto strict = parse_json_strict(body); !strict) {
      remembered_failure = strict.error();
      continue;
    }
    if (auto offer = read_feed_document(parsed); !offer) {
      remembered_failure = offer.error();
      continue;
    }
    // A usable feed cancels the failures of earlier endpoints, which would otherwise be returned
    // after the loop.
    remembered_failure.reset();
    document = std::move(parsed);
    break;
  }
  if (remembered_failure) return fail(*remembered_failure);
  if (!document) return fail("Could not fetch a valid release JSON from the remote");
  // The same document was read without error in the loop, so the result is used without a check.
  auto offer = read_feed_document(*document);
  // The version is compared before the platform is chosen, so a feed lacking this platform is an
  // error only when its version would be taken.
  if (!comparator_(settings_.running_version, offer->version)) return std::optional<Update>();
  auto entry = choose_platform(*offer, platform_candidates(settings_.installer_kind));
  if (!entry) return fail(entry.error());
  return std::optional<Update>(Update{.version = offer->version.text(),
                                      .download_url = entry->first,
                                      .signature = entry->second,
                                      .notes = offer->notes,
                                      .pub_date = offer->pub_date,
                                      .document = std::move(*document),
                                      .settings = settings_});
}

// The bytes are returned only once the whole package has verified; a failed check discards them.
Result<std::vector<std::uint8_t>> Update::download(const ChunkCallback& on_chunk) const {
  auto package = fetch_package(*this, on_chunk);
  if (!package) return package;
  if (auto verified = verify(*this, *package); !verified) return fail(verified.error());
  return package;
}

Result<void> Update::install(std::span<const std::uint8_t> package) const {
  // The bytes come from the caller and may not be those `download` returned, so they are verified
  // here whatever happened before.
  if (auto verified = verify(*this, package); !verified) return verified;
  return install_tree_package(package, settings.install_root, settings.executable_name);
}

Result<void> Update::download_and_install(const ChunkCallback& on_chunk) const {
  auto package = download(on_chunk);
  if (!package) return fail(package.error());
  // `download` has just verified this same buffer, so it is unpacked without a second check.
  return install_tree_package(*package, settings.install_root, settings.executable_name);
}

}  // namespace vostrel::updater
