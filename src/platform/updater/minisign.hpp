#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vostrel::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": BLAKE2b-512 of the file is signed; "Ed": the file itself (legacy)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The texts of minisign's own files: a public-key file, a signature file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks the key id, the signature over the data and the global signature over the trusted comment.
// There is no way to skip any of them.
Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> data);

// The form the feed and the build settings carry: base64 of the whole file text. Answers the trusted
// comment of a signature that verified.
Result<std::string> verify_package_signature(std::span<const std::uint8_t> package,
                                             std::string_view signature_base64,
                                             std::string_view pubkey_base64);

// The version field of a trusted comment must name the offered version when it is there.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered_version);

}  // namespace vostrel::updater
