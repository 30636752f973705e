/*
 * Feeds small HTML texts to `startup_script` and compares the script it finds, or its error text,
 * with a table. The result has three outcomes: a script, no marked script, or a failure for a page
 * the policy can't cover. `csp_hash` is checked on its own against a known value.
 */
#include "platform/gtk/startup_script.hpp"

#include <gtest/gtest.h>

namespace vostrel::gtk {
namespace {

// One row of the table. An empty `error` means the call must succeed, and then a `script` of
// nullopt means the page has no marked script, which is not a failure.
struct ScriptCase {
  const char* name;
  std::string html;
  std::optional<std::string> script;  // expected on success
  std::string error;                  // expected failure text, or empty
};

TEST(StartupScript, FindsTheOneMarkedInlineScriptByteForByte) {
  const ScriptCase cases[] = {
      {"as the page's build writes it",
       "<head>\n<script data-csp-hash>try{a()}catch{}</script>\n"
       "<script type=\"module\" crossorigin "
       "src=\"/assets/index-x.js\"></script>\n</head><body><script>b()</script></body>",
       "try{a()}catch{}", ""},
      {"whitespace and newlines are part of what is hashed", "<script data-csp-hash>\n  a();\n</script>",
       "\n  a();\n", ""},
      {"with other attributes", "<script id=\"t\" data-csp-hash nonce>x</script>", "x", ""},
      {"an unmarked inline script is not admitted", "<script>window.inlineRan = true;</script>", std::nullopt,
       ""},
      {"a longer attribute is not the mark", "<script data-csp-hash-not>x</script>", std::nullopt, ""},
      {"no script at all", "<p>hi</p>", std::nullopt, ""},
      {"two marked", "<script data-csp-hash>a</script><script data-csp-hash>b</script>", std::nullopt,
       "index.html has more than one start-up script (data-csp-hash); the policy admits one"},
      {"marked with a source", "<script data-csp-hash src=\"/a.js\"></script>", std::nullopt,
       "the start-up script (data-csp-hash) must be inline, not src"},
      {"not closed", "<script data-csp-hash>a", std::nullopt,
       "index.html has a <script> without its </script>"},
      {"a tag cut short", "<script data-csp-hash", std::nullopt, "index.html ends inside a <script> tag"},
  };
  for (const auto& c : cases) {
    auto found = startup_script(c.html);
    // `error` decides which half of the row is compared; in failure rows `script` isn't looked at.
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      EXPECT_EQ(*found, c.script) << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error(), c.error) << c.name;
    }
  }
}

// The expected text includes the single quotes and the `sha256-` prefix, as a policy needs them. A
// SHA-256 digest is 32 bytes, so its base64 form has 44 characters with one `=` at the end.
TEST(StartupScript, HashesAsThePolicyDoes) {
  // The example of the content-security policy's own documentation.
  EXPECT_EQ(csp_hash("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

}  // namespace
}  // namespace vostrel::gtk
