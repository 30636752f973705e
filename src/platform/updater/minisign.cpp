/*
 * Checks that a package was signed with a given minisign key, and that the version named in the
 * signature matches the one offered. verify_package_signature decodes the key and signature texts,
 * parses both and runs minisign_verify over the package. It returns the trusted comment only after
 * that succeeds, in the form check_signed_version reads. Calling them in that order matters, since
 * the comment carries no weight until its own signature has been checked.
 */
#include "platform/updater/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/semver.hpp"
#include "platform/updater/base64.hpp"

namespace vostrel::updater {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when the library was already set up, so only a negative result is a
// failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into the given text, which has to outlive them. Blank lines are kept because the
// parsers go by line position, but a final newline adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.npos) break;
    start = end + 1;
  }
  return lines;
}

// Both a decoding error and a wrong length end in the same general message. The exact size is what
// lets the parsers copy from fixed offsets.
Result<std::string> decode_exact(std::string_view base64, std::size_t size) {
  auto bytes = base64_decode(base64);
  if (!bytes || bytes->size() != size) return fail(kInvalidEncoding);
  return bytes;
}

// Base64 whose bytes must be the text of a file made by minisign.
Result<std::string> decode_file_text(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return text;
  {
    // The first byte of each character gives its length and the rest must be continuation bytes.
    // For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 & C0 is 80, which fits; a lone A9 has
    // length 0 and is refused. A character cut off by the end of the text fails the length test
    // before the missing bytes are read.
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text->data());
    while (i < text->size()) {
      unsigned char c = s[i];
      std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      bool valid = length != 0 && i + length <= text->size();
      for (std::size_t k = 1; valid && k < length; ++k) valid = (s[i + k] & 0xC0) == 0x80;
      if (!valid)
        return fail(
            fmt::format("the signature or key {} is not valid UTF-8 once decoded; it must be the "
                        "contents of the file made by minisign",
                        base64));
      i += length;
    }
  }
  return text;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(kInvalidEncoding);
  // Two bytes of algorithm, eight of key id and 32 of key make 42. Lines after the second are
  // ignored.
  auto bytes = decode_exact(lines[1], 42);
  if (!bytes) return fail(bytes.error());
  if (bytes->substr(0, 2) != "Ed") return fail("Unexpected signature algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail(kInvalidEncoding);
  // Two bytes of algorithm, eight of key id and 64 of signature make 74. The fourth line holds
  // just the 64 bytes of the second signature, which covers the trusted comment.
  auto bytes = decode_exact(lines[1], 74);
  if (!bytes) return fail(bytes.error());
  auto global = decode_exact(lines[3], 64);
  if (!global) return fail(global.error());
  MinisignSignature signature;
  std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  // "ED" means the signature was made over a hash of the data, "Ed" over the data itself;
  // minisign_verify picks its branch by this flag.
  if (algorithm == "ED")
    signature.prehashed = true;
  else if (algorithm != "Ed")
    return fail("Unexpected signature algorithm");
  std::memcpy(signature.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes->data() + 10, 64);
  // Kept byte for byte after the prefix, because the global signature is checked over exactly this
  // text.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return fail("I/O error: the signature library could not start");
  // The id is only a label, and a match proves nothing. Comparing it first gives a clearer message
  // when the wrong key is used.
  if (key.key_id != signature.key_id)
    return fail("The signature was created with a different key than the one provided");
  int verified;
  if (signature.prehashed) {
    // An unkeyed BLAKE2b hash of 64 bytes. The size given to init has to be the one given to
    // final, and the signature is then checked over the digest instead of the package.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, data.data(), data.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    verified =
        crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return fail("The signature verification failed");
  // The second signature covers the first one followed by the comment, so a 30-byte comment makes
  // a message of 94 bytes. This ties the comment to this very signature: one taken from another
  // release would fail here.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return fail("The signature verification failed");
  return {};
}

// Both texts arrive as base64 of a whole minisign file, whose own lines hold base64 again; the
// outer layer comes off here and the inner one in decode_exact.
Result<std::string> verify_package_signature(std::span<const std::uint8_t> package,
                                             std::string_view signature_base64,
                                             std::string_view pubkey_base64) {
  auto key_text = decode_file_text(pubkey_base64);
  if (!key_text) return fail(key_text.error());
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return fail(key.error());
  auto signature_text = decode_file_text(signature_base64);
  if (!signature_text) return fail(signature_text.error());
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return fail(signature.error());
  if (auto verified = minisign_verify(*key, *signature, package); !verified) return fail(verified.error());
  return signature->trusted_comment;
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered_version) {
  std::optional<std::string_view> signed_version;
  std::size_t start = 0;
  // Walks the tab-separated fields and stops at the first that starts with "version:". In
  // "timestamp:1\tversion:1.2.0" the second field gives 1.2.0.
  for (;;) {
    std::size_t tab = trusted_comment.find('\t', start);
    std::string_view field =
        trusted_comment.substr(start, tab == trusted_comment.npos ? trusted_comment.npos : tab - start);
    if (field.starts_with("version:")) {
      signed_version = field.substr(8);
      break;
    }
    if (tab == trusted_comment.npos) break;
    start = tab + 1;
  }
  // A comment without a version field makes no claim to compare, so it passes.
  if (!signed_version) return {};
  auto without_v = [](std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
  };
  auto signed_parsed = parse_semver(without_v(*signed_version));
  auto offered_parsed = parse_semver(without_v(offered_version));
  // When both parse, the versions are compared as such, so "v1.2.0" equals "1.2.0". If either does
  // not parse, the raw texts must be identical, including any leading "v".
  bool same = signed_parsed && offered_parsed ? *signed_parsed == *offered_parsed
                                              : *signed_version == offered_version;
  if (same) return {};
  return fail(
      fmt::format("The update was signed for version {} but the update endpoint announced version {}. The "
                  "endpoint response may have been tampered with to force installing a different release.",
                  *signed_version, offered_version));
}

}  // namespace vostrel::updater
