#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/updater/http.hpp"

namespace vostrel::updater {

// Answers whether the offered version counts as an update of the running one.
using VersionComparator = std::function<bool(const SemVer& running, const SemVer& offered)>;

inline constexpr const char* kTarget = "linux";
inline constexpr const char* kArch = "x86_64";

// What the application hands the updater before a builder changes anything.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  SemVer running_version;
  std::string installer_kind;  // empty: an unmarked build
  std::string extra_ca_file;   // test builds only
  std::filesystem::path install_root;
  std::string executable_name;
};

// An update a feed offered, ready to download and install with the settings of its updater.
struct Update {
  std::string version;  // canonical text
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  Json document;
  UpdaterSettings settings;

  // Downloads the package whole and verifies it; `on_chunk` sees every body chunk and the total.
  Result<std::vector<std::uint8_t>> download(const ChunkCallback& on_chunk) const;
  // Verifies the package again, then unpacks it beside the install and swaps it in.
  Result<void> install(std::span<const std::uint8_t> package) const;
  Result<void> download_and_install(const ChunkCallback& on_chunk) const;
};

class Updater {
 public:
  // Fetches the feed; none when it offers nothing the comparator takes.
  Result<std::optional<Update>> check() const;

 private:
  friend class UpdaterBuilder;
  UpdaterSettings settings_;
  VersionComparator comparator_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterSettings preset) : settings_(std::move(preset)) {}
  void set_comparator(VersionComparator comparator) { comparator_ = std::move(comparator); }
  void set_pubkey(std::string pubkey) { settings_.pubkey = std::move(pubkey); }
  // Replaces the endpoints; every one must parse and use https.
  Result<void> set_endpoints(std::vector<std::string> urls);
  Result<Updater> build() const;

 private:
  UpdaterSettings settings_;
  VersionComparator comparator_;
};

// The endpoint with its placeholders filled in.
std::string fill_endpoint(std::string endpoint, const UpdaterSettings& settings);

// The platform keys tried in order: target-arch-kind (when the build has a kind), then target-arch.
std::vector<std::string> platform_candidates(const std::string& installer_kind);

// Reads a feed document into an offered update (platform entry chosen); the comparator is not applied.
struct FeedOffer {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<Json> platforms;
  std::optional<std::string> flat_url;
  std::optional<std::string> flat_signature;
};
Result<FeedOffer> read_feed_document(const Json& document);
Result<std::pair<std::string, std::string>> choose_platform(const FeedOffer& offer,
                                                            const std::vector<std::string>& candidates);

}  // namespace vostrel::updater
