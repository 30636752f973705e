/*
 * Tests the updater from the HTTP client up to the installed tree. PlainServer checks download
 * progress over http, TreeInstall hands packages straight to install_tree_package, and HttpsFeed
 * takes the whole road: the feed is fetched over TLS, an update is offered, its package is
 * downloaded, verified and installed. The servers and keys are real processes and files made by
 * the support code. Failures are compared by the start of their text, so those wordings are part
 * of what is tested.
 */
#include "platform/updater/updater.hpp"

#include <gtest/gtest.h>

#include "platform/updater/http.hpp"
#include "platform/updater/install.hpp"
#include "support.hpp"

namespace vostrel::updates {
namespace {

using namespace testing;

// One step of a download: the bytes received so far, added up by the test, and the total the
// client reported with that chunk.
struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

// `dir` is declared before `server`, so the folder exists when the server starts and is removed
// after the server has stopped.
class PlainServer : public ::testing::Test {
 protected:
  TempDir dir;
  FeedServer server{dir / "www", nullptr};
  // Larger than the most the HTTP client hands on at once (16 KiB), so progress comes in several steps
  // however the pieces meet on the wire.
  std::string body = std::string(40000, 'p');
  void SetUp() override { write_file(dir / "www" / "package", body); }
};

// The client passes chunk sizes and not a running sum, so the test adds them up. The total has to
// be the same at each step and comes from the Content-Length text, not from the bytes that arrive.
TEST_F(PlainServer, DownloadProgressIsARunningTotalWithTheHeadersTotal) {
  struct Case {
    const char* what;
    std::string route;
    std::optional<std::uint64_t> total;
  };
  // A length the parser refuses must not spoil the download: with "40,000" the body still arrives
  // whole and the total is none. "+40000" is reported as 40000 even when chunked encoding frames
  // the body.
  const Case cases[] = {
      {"exact length in chunks", R"({"raw":["Content-Length: 40000"],"chunks":[10000,3000,7]})", 40000},
      {"a plus sign",
       R"({"raw":["Content-Length: +40000","Transfer-Encoding: chunked"],"chunked":true,"chunks":[10000]})",
       40000},
      {"a comma",
       R"({"raw":["Content-Length: 40,000","Transfer-Encoding: chunked"],"chunked":true,"chunks":[13333]})",
       std::nullopt},
      {"a letter",
       R"({"raw":["Content-Length: 40x0","Transfer-Encoding: chunked"],"chunked":true,"chunks":[15000]})",
       std::nullopt},
      {"no length, body to the close", R"({"raw":[],"chunks":[20000,5000]})", std::nullopt},
      {"a plus sign, body to the close", R"({"raw":["Content-Length: +40000"],"chunks":[30000]})", 40000},
      {"a comma, body to the close", R"({"raw":["Content-Length: 40,000"],"chunks":[30000]})", std::nullopt},
      {"letters, body to the close", R"({"raw":["Content-Length: 12ab"],"chunks":[30000]})", std::nullopt},
      {"a minus sign, body to the close", R"({"raw":["Content-Length: -1"],"chunks":[30000]})", std::nullopt},
      {"empty, body to the close", R"({"raw":["Content-Length: "],"chunks":[30000]})", std::nullopt},
      {"chunked without length", R"({"raw":["Transfer-Encoding: chunked"],"chunked":true,"chunks":[6400]})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    server.set_routes(R"({"/package":)" + c.route + "}");
    std::vector<Progress> progress;
    std::string received;
    auto response =
        updater::http_get(server.url("/package"), {.accept = "application/octet-stream"},
                          [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) {
                            // The first chunk starts from 0. After that, a chunk of 16384 bytes
                            // following a total of 16384 gives 32768.
                            std::uint64_t before = progress.empty() ? 0 : progress.back().downloaded;
                            progress.push_back({before + chunk.size(), total});
                            received.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                          });
    ASSERT_TRUE(response) << c.what << ": " << response.error();
    EXPECT_EQ(received, body) << c.what;
    // back() on an empty vector is undefined, so the case stops here if no chunk came.
    ASSERT_FALSE(progress.empty()) << c.what;
    EXPECT_EQ(progress.back().downloaded, body.size()) << c.what;
    for (const auto& step : progress) EXPECT_EQ(step.total, c.total) << c.what;
    // With at most 16384 bytes at a time, 40000 bytes need three calls or more, since two reach
    // just 32768.
    EXPECT_GT(progress.size(), 1u) << c.what << ": the body came in several chunks";
  }
}

// A single leading plus is allowed, but not alone. 2^64 - 1 is the largest value that fits, and
// one more gives none instead of wrapping to 0. Text after the digits voids the whole value: "12"
// followed by a control character is not read as 12.
TEST(ContentLength, OnlyPlainUnsignedDecimals) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {{"1024", 1024},
                        {"+1024", 1024},
                        {"1,024", std::nullopt},
                        {"-1", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", std::nullopt},
                        {"12\x01", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(updater::parse_content_length(c.value), c.number) << c.value;
}

// Entries are judged from their path, kind and link target alone; the test creates no files for
// them.
TEST(ArchiveEntries, OnlyPlainEntriesInsideTheTree) {
  using Kind = updater::ArchiveEntry::Kind;
  struct Case {
    updater::ArchiveEntry entry;
    bool accepted;
  };
  // A link target counts from the folder that holds the link. From lib/a,
  // "../../resources/LICENSE" climbs two levels to the top of the tree and stays inside. From lib,
  // "../../outside" climbs one level too many. In the same way "resources/../../outside" goes down
  // one and up two, so it leaves the tree.
  const Case cases[] = {
      {{"vostrel-desktop", Kind::File, ""}, true},
      {{"resources/LICENSE", Kind::File, ""}, true},
      {{"resources", Kind::Directory, ""}, true},
      {{"lib/libx.so", Kind::Symlink, "libx.so.1"}, true},
      {{"lib/a/b", Kind::Symlink, "../../resources/LICENSE"}, true},
      {{"/etc/passwd", Kind::File, ""}, false},
      {{"../outside", Kind::File, ""}, false},
      {{"resources/../../outside", Kind::File, ""}, false},
      {{"lib/escape", Kind::Symlink, "../../outside"}, false},
      {{"lib/absolute", Kind::Symlink, "/etc/passwd"}, false},
      {{"dev", Kind::Other, ""}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::check_archive_entry(c.entry).has_value(), c.accepted) << c.entry.path;
}

// Starts each test with an installed 0.2.5 tree: the marker that makes it count as an install, the
// executable, and a file the new package lacks.
class TreeInstall : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path install = dir / "vostrel";
  void SetUp() override {
    write_file(install / updater::kInstalledTreeMarker, "tgz\n");
    write_file(install / "vostrel-desktop", "vostrel 0.2.5\n");
    // Shows whether the tree was replaced or merely written over: if the new files were copied on
    // top, this one would survive.
    write_file(install / "old-only", "gone after the swap\n");
  }
  std::vector<std::uint8_t> bytes(const fs::path& file) {
    std::string text = read_file(file);
    return {text.begin(), text.end()};
  }
  // A hostile archive written by Python's tarfile, which lets a test put any entry in.
  fs::path hostile(const std::string& entries) {
    // The name is fixed, so each call overwrites the package before it. Callers read the bytes
    // before making the next one.
    fs::path package = dir / "hostile.tar.gz";
    // The script always adds a valid marker and executable before the given entries, so a refusal
    // can be put down to the added entry and not to an incomplete package. `entries` is Python
    // source joined to the script, and the output path arrives as sys.argv[1].
    auto result = testing::run({"python3", "-c", R"(
import io, sys, tarfile
out = tarfile.open(sys.argv[1], 'w:gz')
def add(name, data=b'', kind=tarfile.REGTYPE, link=''):
    info = tarfile.TarInfo(name); info.type = kind; info.linkname = link; info.size = len(data); info.mode = 0o755
    out.addfile(info, io.BytesIO(data) if data else None)
add('.vostrel-installed', b'tgz\n'); add('vostrel-desktop', b'vostrel 9\n')
)" + entries + "\nout.close()\n",
                                dir.path().string() + "/hostile.tar.gz"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return package;
  }
};

TEST_F(TreeInstall, SwapsTheWholeTreeAtOnce) {
  auto package = make_tree_package(dir.path(), "0.2.6");
  auto installed = updater::install_tree_package(bytes(package), install, "vostrel-desktop");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(install / "vostrel-desktop"), "vostrel 0.2.6\n");
  EXPECT_EQ(read_file(install / "resources" / "LICENSE"), "licence of 0.2.6\n");
  EXPECT_FALSE(fs::exists(install / "old-only"));
  // The three entries are the install, the tree-0.2.6 folder and the package made from it. A
  // fourth would be a leftover of the unpacking or of the old tree.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
      << "no unpack folder left beside the install";
}

// Each refusal must leave the old executable as it was, so the cases can share one install folder
// and run in any order.
TEST_F(TreeInstall, RefusesHostileOrForeignPackagesAndKeepsTheOldTree) {
  struct Case {
    const char* what;
    std::string entries;
    const char* text_begins;
  };
  // Hard links and devices are refused for their kind, and the text names the entry: "holds hard"
  // and "holds dev" are the entry names given here.
  const Case cases[] = {
      {"a parent path", "add('../evil', b'x')", "the update package holds a path that leaves its folder"},
      {"an absolute path", "add('/tmp/evil', b'x')", "the update package holds an absolute path"},
      {"a link leaving the tree", "add('lib', kind=tarfile.SYMTYPE, link='../../etc')",
       "the update package holds a link that leaves its folder"},
      {"a hard link", "add('hard', kind=tarfile.LNKTYPE, link='vostrel-desktop')",
       "the update package holds hard"},
      {"a device", "add('dev', kind=tarfile.CHRTYPE)", "the update package holds dev"},
  };
  for (const auto& c : cases) {
    auto installed = updater::install_tree_package(bytes(hostile(c.entries)), install, "vostrel-desktop");
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().starts_with(c.text_begins)) << c.what << ": " << installed.error();
    EXPECT_EQ(read_file(install / "vostrel-desktop"), "vostrel 0.2.5\n") << c.what;
  }
  // Gzip data starts with the bytes 1F 8B, so these three bytes are refused before there is an
  // archive to read.
  auto not_gzip =
      updater::install_tree_package(std::vector<std::uint8_t>{'M', 'Z', 0}, install, "vostrel-desktop");
  EXPECT_EQ(not_gzip.error(), "invalid updater binary format");
  // Has to come last, as it takes away the marker the cases above need. The package is valid this
  // time, so the refusal is due to the target folder alone.
  fs::remove(install / updater::kInstalledTreeMarker);
  auto build_folder = updater::install_tree_package(bytes(make_tree_package(dir.path(), "0.2.6")), install,
                                                    "vostrel-desktop");
  ASSERT_FALSE(build_folder);
  EXPECT_NE(build_folder.error().find("is not an installed copy of the app"), std::string::npos);
}

// The members build on each other in the order they are declared: the server needs the certificate
// files, and both need `dir`. They are destroyed in reverse, so the server stops before its folder
// goes.
class HttpsFeed : public ::testing::Test {
 protected:
  TempDir dir;
  TestCertificates certificates{dir / "tls"};
  FeedServer server{dir / "www", &certificates};
  MinisignKeys keys{dir / "keys"};

  // The kind "tgz" makes linux-x86_64-tgz the first platform key looked up, before linux-x86_64.
  // The extra CA file is what lets the client accept the test server's certificate.
  updater::UpdaterSettings settings(const std::string& running = "0.2.5") {
    return updater::UpdaterSettings{.endpoints = {server.url("/desktop/latest.json")},
                                    .pubkey = keys.pubkey_base64,
                                    .running_version = *parse_semver(running),
                                    .installer_kind = "tgz",
                                    .extra_ca_file = certificates.ca_file.string()};
  }
  // Writes the feed, builds a new updater and asks once. There are three outcomes: a failure,
  // success holding none when there is nothing newer, and success holding the update. Routes have
  // to be set before the call.
  Result<std::optional<updater::Update>> check(const std::string& feed,
                                               const std::string& running = "0.2.5") {
    write_file(dir / "www" / "desktop" / "latest.json", feed);
    auto updater = updater::UpdaterBuilder(settings(running)).build();
    if (!updater) return fail(updater.error());
    return updater->check();
  }
};

TEST_F(HttpsFeed, FeedAnswersAndTheirOutcomes) {
  const std::string url = server.url("/p.tar.gz");
  struct Case {
    const char* what;
    std::string feed;
    std::string routes;
    std::optional<std::string> offered;  // none with an empty failure: no update
    std::string failure;
  };
  // Build metadata has no weight in semver order, so 0.2.5+release.4.0123456789ab equals the
  // running 0.2.5 and nothing is offered. A leading v is dropped from the offered version. In the
  // "platform kind first" case, linux-x86_64-tgz wins over both linux-x86_64 and the flat url.
  const Case cases[] = {
      {"flat feed, v prefix", R"({"version":"v0.3.0","url":")" + url + R"(","signature":"S"})", "{}", "0.3.0",
       ""},
      {"name in place of version", R"({"name":"0.3.0","url":")" + url + R"(","signature":"S"})", "{}",
       "0.3.0", ""},
      {"not newer", R"({"version":"0.2.5+release.4.0123456789ab","url":")" + url + R"(","signature":"S"})",
       "{}", std::nullopt, ""},
      {"older", R"({"version":"0.2.4","url":")" + url + R"(","signature":"S"})", "{}", std::nullopt, ""},
      {"204", "{}", R"({"/desktop/latest.json":{"status":204,"body":""}})", std::nullopt, ""},
      {"404", "{}", R"({"/desktop/latest.json":{"status":404}})", std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"not JSON", "{", "{}", std::nullopt, "error decoding response body"},
      {"no version", R"({"url":")" + url + R"(","signature":"S"})", "{}", std::nullopt,
       "missing field `version`"},
      {"duplicated version", R"({"version":"0.3.0","version":"0.3.1","url":"x","signature":"S"})", "{}",
       std::nullopt, "duplicate field `version`"},
      {"no signature", R"({"version":"0.3.0","url":")" + url + R"("})", "{}", std::nullopt,
       "the `signature` field was not set on the updater response"},
      {"bad pub_date", R"({"version":"0.3.0","pub_date":"yesterday","url":")" + url + R"(","signature":"S"})",
       "{}", std::nullopt, "invalid value for `pub_date`: yesterday is not an RFC 3339 date-time"},
      {"platform kind first",
       R"({"version":"0.3.0","url":"https://x/flat","signature":"F","platforms":{"linux-x86_64":{"url":"https://x/a","signature":"A"},"linux-x86_64-tgz":{"url":")" +
           url + R"(","signature":"K"}}})",
       "{}", "0.3.0", ""},
      {"no platform of ours",
       R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/a","signature":"A"}}})", "{}",
       std::nullopt,
       "None of the fallback platforms `[\"linux-x86_64-tgz\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"redirect to http refused", "{}",
       R"({"/desktop/latest.json":{"redirect":"http://127.0.0.1:9/latest.json"}})", std::nullopt,
       "error following redirect"},
  };
  for (const auto& c : cases) {
    // "{}" leaves no route for the feed, so the file written by check() is served. The status and
    // redirect cases override that file.
    server.set_routes(c.routes);
    auto offered = check(c.feed);
    if (!c.failure.empty()) {
      ASSERT_FALSE(offered) << c.what;
      EXPECT_TRUE(offered.error().starts_with(c.failure)) << c.what << ": " << offered.error();
      continue;
    }
    ASSERT_TRUE(offered) << c.what << ": " << offered.error();
    // Compares presence first, so that the dereferences below happen only when there is an update
    // on both sides.
    ASSERT_EQ(offered->has_value(), c.offered.has_value()) << c.what;
    if (c.offered) {
      EXPECT_EQ((*offered)->version, *c.offered) << c.what;
      EXPECT_EQ((*offered)->download_url, url) << c.what;
    }
  }
  // Looks at the first case's request, which reached the feed without a redirect.
  EXPECT_EQ(server.requests().front(), "GET /desktop/latest.json application/json");
}

TEST_F(HttpsFeed, RedirectToHttpsIsFollowedAndAnUntrustedCertificateIsRefused) {
  // The new address is on the same https server. The matching case with an http target, in the
  // test above, is refused.
  server.set_routes(R"({"/desktop/latest.json":{"redirect":")" + server.url("/moved.json") + R"("}})");
  write_file(dir / "www" / "moved.json", R"({"version":"0.3.0","url":"https://x/p","signature":"S"})");
  auto updater = updater::UpdaterBuilder(settings()).build();
  auto offered = updater->check();
  // Both parts are needed: the result may be a failure, and a success may still hold no update.
  ASSERT_TRUE(offered && *offered) << (offered ? "none" : offered.error());

  auto untrusting = settings();
  // Without the extra CA nothing vouches for the test certificate, so the connection fails before
  // a feed is read.
  untrusting.extra_ca_file.clear();
  auto refused = updater::UpdaterBuilder(untrusting).build()->check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("error sending request for url (")) << refused.error();
}

// Takes one signed package through all the ways it can be refused, then installs it. The refusals
// come first because they check that version 0.2.5 is still in place.
TEST_F(HttpsFeed, DownloadVerifiesAndInstallsAndRefusesUnverifiedBytes) {
  fs::path install = dir / "install";
  write_file(install / updater::kInstalledTreeMarker, "tgz\n");
  write_file(install / "vostrel-desktop", "vostrel 0.2.5\n");
  auto package = make_tree_package(dir.path(), "0.3.0");
  fs::copy_file(package, dir / "www" / "p.tar.gz");
  // Signs the copy that is served. The version sits in the trusted comment, after a tab, and is
  // later compared with the version the feed offers.
  std::string signature = keys.sign(dir / "www" / "p.tar.gz", "timestamp:1\tversion:0.3.0");
  auto base = settings();
  base.install_root = install;
  base.executable_name = "vostrel-desktop";
  // Publishes a feed with one entry and returns what the updater offers. Building it with Json
  // escapes the signature and url properly. `base` is captured by reference and is complete by
  // now.
  auto feed = [&](const std::string& version, const std::string& signature_text, const std::string& path) {
    write_file(dir / "www" / "desktop" / "latest.json",
               Json{{"version", version}, {"url", server.url(path)}, {"signature", signature_text}}.dump());
    return updater::UpdaterBuilder(base).build()->check();
  };

  MinisignKeys other(dir / "other");
  struct Case {
    const char* what;
    std::string version, signature, path;
    std::string failure;
  };
  // The first case has the right version in its comment, so the key alone is at fault. In the
  // second the bytes and key are right, but the feed says 0.3.1 while the signature says 0.3.0,
  // which stops an older package from being offered under a newer number.
  const Case cases[] = {
      {"another key", "0.3.0", other.sign(dir / "www" / "p.tar.gz", "version:0.3.0"), "/p.tar.gz",
       "The signature was created with a different key than the one provided"},
      {"signed for another version", "0.3.1", signature, "/p.tar.gz",
       "The update was signed for version 0.3.0"},
      {"missing package", "0.3.0", signature, "/missing.tar.gz",
       "`Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    auto offered = feed(c.version, c.signature, c.path);
    // The offer itself succeeds in each case: the signature, the signed version and the package
    // are not checked until download_and_install.
    ASSERT_TRUE(offered && *offered) << c.what;
    auto installed = (*offered)->download_and_install({});
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().starts_with(c.failure)) << c.what << ": " << installed.error();
    EXPECT_EQ(read_file(install / "vostrel-desktop"), "vostrel 0.2.5\n") << c.what;
  }

  auto offered = feed("0.3.0", signature, "/p.tar.gz");
  std::uint64_t downloaded = 0;
  auto bytes =
      (*offered)->download([&](std::span<const std::uint8_t> chunk, auto) { downloaded += chunk.size(); });
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(downloaded, fs::file_size(package));
  // A copy is changed, because the intact bytes are installed further down.
  auto changed = *bytes;
  // Flips a single bit in the middle, leaving the size as it was.
  changed[changed.size() / 2] ^= 1;
  // install checks the signature of the bytes it is given and does not rely on the earlier
  // download having passed.
  EXPECT_EQ((*offered)->install(changed).error(), "The signature verification failed");
  // The same update object can be used again after a refusal, and the intact bytes now replace
  // 0.2.5.
  auto installed = (*offered)->install(*bytes);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(install / "vostrel-desktop"), "vostrel 0.3.0\n");
}

}  // namespace
}  // namespace vostrel::updates
