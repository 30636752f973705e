/*
 * Checks the signature verifier, the comparison of signed and offered versions, and the base64
 * decoder beneath them. Real signatures are made with generated key pairs, then damaged one part
 * at a time, and the exact error text is compared for each kind of damage. The trusted comment
 * links the first two parts: the verifier returns it, and the version check reads it.
 */
#include "platform/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "platform/updater/base64.hpp"
#include "support.hpp"

namespace vostrel::updates {
namespace {

using namespace testing;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// base64 of a text, through the decoder's inverse made by coreutils.
std::string base64_text(const std::string& text) {
  // `-w0` turns off line wrapping, which would otherwise put newlines into a long text.
  auto result = testing::run({"base64", "-w0"}, text);
  return result.out;
}

class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  MinisignKeys keys{dir / "keys"};
  // A valid pair that never signs the package, for the wrong-key case.
  MinisignKeys other_keys{dir / "other"};
  fs::path package = dir / "package.tar.gz";
  // Kept in memory as well as on disk, so a case can alter the bytes and leave the signed file
  // alone.
  std::string content = std::string(100000, 'x') + "the package";

  void SetUp() override { write_file(package, content); }

  Result<std::string> verify(const std::string& signature, const std::string& pubkey) {
    return updater::verify_package_signature(bytes_of(read_file(package)), signature, pubkey);
  }
};

// A legacy signature covers the file itself and a prehashed one covers its hash. Both must verify,
// and the trusted comment must come back whole, tabs included.
TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfMinisign) {
  for (bool legacy : {false, true}) {
    std::string signature = keys.sign(package, "timestamp:1\tfile:package.tar.gz\tversion:0.3.0", legacy);
    auto comment = verify(signature, keys.pubkey_base64);
    ASSERT_TRUE(comment) << (legacy ? "legacy: " : "prehashed: ") << comment.error();
    EXPECT_EQ(*comment, "timestamp:1\tfile:package.tar.gz\tversion:0.3.0");
  }
}

TEST_F(Minisign, RefusesEveryBrokenSignature) {
  std::string signature = keys.sign(package, "version:0.3.0");
  // Signing leaves this file beside the package, so it can be read only after `sign`. Edits are
  // made on its plain text and then encoded again, since the verifier takes base64.
  std::string signature_text = read_file(package.string() + ".minisig");
  auto edit = [&](auto change) {
    std::string text = signature_text;
    change(text);
    return base64_text(text);
  };
  struct Case {
    const char* what;
    std::string signature;
    std::string pubkey;
    std::string package;
    const char* text;
  };
  // Editing the trusted comment must fail because the global signature covers it; the new version
  // has the same 13 characters, so only the content differs. In the key that isn't base64, "*" is
  // character 42 at offset 3.
  const Case cases[] = {
      {"another key", signature, other_keys.pubkey_base64, content,
       "The signature was created with a different key than the one provided"},
      {"a changed package", signature, keys.pubkey_base64, content + "!",
       "The signature verification failed"},
      {"an edited trusted comment",
       edit([](std::string& t) { t.replace(t.find("version:0.3.0"), 13, "version:0.3.1"); }),
       keys.pubkey_base64, content, "The signature verification failed"},
      {"a truncated signature", edit([](std::string& t) { t.resize(t.find("trusted comment")); }),
       keys.pubkey_base64, content, "Invalid encoding in minisign data"},
      {"a cut global signature", edit([](std::string& t) { t.resize(t.size() - 10); }), keys.pubkey_base64,
       content, "Invalid encoding in minisign data"},
      {"an empty key", signature, "", content, "Invalid encoding in minisign data"},
      {"a key that is not base64", signature, "not*base64==", content, "Invalid symbol 42, offset 3."},
      {"a signature of bad length", "abcde", keys.pubkey_base64, content, "Invalid input length: 5"},
      {"an unknown algorithm", edit([](std::string& t) {
         // "RU" begins the base64 of "ED"; "Rm" is "F..", an algorithm minisign never writes.
         std::size_t line = t.find('\n') + 1;
         // The signature is on the second line, after the untrusted comment. "U" is 010100 and "m"
         // is 100110, so the first byte goes from 0x45 to 0x46.
         t[line + 1] = 'm';
       }),
       keys.pubkey_base64, content, "Unexpected signature algorithm"},
  };
  for (const auto& c : cases) {
    // Uses the bytes of the case and not the file, as one case changes the package.
    auto verified = updater::verify_package_signature(bytes_of(c.package), c.signature, c.pubkey);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.text) << c.what;
  }
}

TEST(SignedVersion, TrustedCommentMustNameTheOfferedVersion) {
  struct Case {
    const char* comment;
    const char* offered;
    bool accepted;
  };
  // A leading "v" is ignored, and a comment without a version field is accepted. A pre-release or
  // build suffix makes a different version, and a name such as "nightly" passes when both sides
  // are equal.
  const Case cases[] = {
      {"timestamp:1\tversion:v0.3.0", "0.3.0", true}, {"version:0.3.0", "0.3.0", true},
      {"timestamp:1\tfile:x", "0.3.0", true},         {"version:0.3.1", "0.3.0", false},
      {"version:0.3.0+b.1", "0.3.0", false},          {"version:nightly", "nightly", true},
      {"version:0.3.0-rc.1", "0.3.0", false},
  };
  for (const auto& c : cases) {
    auto checked = updater::check_signed_version(c.comment, c.offered);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.comment;
  }
  auto refused = updater::check_signed_version("version:0.3.1", "0.3.0");
  EXPECT_EQ(
      refused.error(),
      "The update was signed for version 0.3.1 but the update endpoint announced version 0.3.0. The endpoint "
      "response may have been tampered with to force installing a different release.");
}

TEST(Base64, DecoderTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
    const char* failure;
  };
  // "aGVsbG9=" fails on its spare bits: three symbols carry 18 bits for two bytes, and the last
  // two bits must be zero. "8" is 111100, but "9" is 111101.
  const Case cases[] = {
      {"aGVsbG8=", "hello", ""},
      {"", "", ""},
      {"aGVsbG8", std::nullopt, "Invalid padding"},
      {"aGVsb", std::nullopt, "Invalid input length: 5"},
      {"aGV!bG8=", std::nullopt, "Invalid symbol 33, offset 3."},
      {"aGVsbG9=", std::nullopt, "Invalid last symbol 57, offset 6."},
  };
  for (const auto& c : cases) {
    auto decoded = updater::base64_decode(c.text);
    if (c.decoded) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, *c.decoded);
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.failure);
    }
  }
}

}  // namespace
}  // namespace vostrel::updates
