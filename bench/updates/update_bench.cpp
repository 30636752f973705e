// Time and peak memory to download, verify and install a 50 MB package from a local HTTPS feed, and the
// speed of our minisign verification beside Debian's `minisign -V` on the same file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "platform/updater/install.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/updater.hpp"
#include "support.hpp"

namespace vostrel::updates {
namespace {

using namespace testing;

// 52,428,800 bytes, a multiple of 8, so the generator loop in Setup fills the payload with no tail
// left over.
constexpr std::size_t kPayloadBytes = 50u << 20;

// Peak resident memory of this process since the last reset, in bytes.
std::uint64_t peak_rss() {
  // The kernel gives VmHWM in kB; stoull skips the padding and stops at the unit, so a line
  // holding 2048 kB returns 2097152. Returns 0 when the line isn't found.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
void reset_peak_rss() {
  // Writing 5 makes the kernel lower the recorded peak to the current resident size. The temporary
  // stream is flushed and closed at the end of the statement, so the reset has happened on return.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Members are built in declaration order: the directory first, then the certificates, keys and
// server that live in it. The server is given a pointer to the certificates, so it must stay
// declared after them.
struct Setup {
  TempDir dir;
  TestCertificates certificates{dir / "tls"};
  MinisignKeys keys{dir / "keys"};
  FeedServer server{dir / "www", &certificates};
  fs::path package;
  std::string signature;
  std::vector<std::uint8_t> package_bytes;

  Setup() {
    fs::path tree = dir / "tree";
    write_file(tree / updater::kInstalledTreeMarker, "tgz\n");
    write_file(tree / "vostrel-desktop", "vostrel 0.3.0\n");
    std::string payload(kPayloadBytes, '\0');
    // The fixed seed gives the same payload on each run, and random bytes keep gzip from shrinking
    // the package much below the payload's size.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
      std::uint64_t value = random();
      std::memcpy(payload.data() + i, &value, 8);
    }
    write_file(tree / "payload.bin", payload);
    package = dir / "www" / "package.tar.gz";
    run({"tar", "-czf", package.string(), "-C", tree.string(), "."});
    // Signed only once tar has written the archive, because the signature covers its final bytes;
    // the feed entry below then carries that signature.
    signature = keys.sign(package, "timestamp:1\tversion:0.3.0");
    write_file(
        dir / "www" / "latest.json",
        Json{{"version", "0.3.0"}, {"url", server.url("/package.tar.gz")}, {"signature", signature}}.dump());
    std::string bytes = read_file(package);
    package_bytes.assign(bytes.begin(), bytes.end());
  }
};

// Built on the first call and shared by the benchmarks. Each calls it before its timing loop, so
// making the package isn't timed.
Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_DownloadVerifyInstall(benchmark::State& state) {
  auto& s = setup();
  fs::path install = s.dir / "install";
  std::uint64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration starts again from a 0.2.5 tree, untimed, so no run finds the update already
    // installed.
    fs::remove_all(install);
    write_file(install / updater::kInstalledTreeMarker, "tgz\n");
    write_file(install / "vostrel-desktop", "vostrel 0.2.5\n");
    // Reset before taking the baseline: memory already held, such as the package bytes in Setup,
    // then counts in `before` and not as growth.
    reset_peak_rss();
    std::uint64_t before = peak_rss();
    state.ResumeTiming();
    auto updater =
        updater::UpdaterBuilder(updater::UpdaterSettings{.endpoints = {s.server.url("/latest.json")},
                                                         .pubkey = s.keys.pubkey_base64,
                                                         .running_version = *parse_semver("0.2.5"),
                                                         .installer_kind = "tgz",
                                                         .extra_ca_file = s.certificates.ca_file.string(),
                                                         .install_root = install,
                                                         .executable_name = "vostrel-desktop"})
            .build();
    auto offered = updater->check();
    auto installed = (*offered)->download_and_install({});
    if (!installed) state.SkipWithError(installed.error().c_str());
    // Keeps the largest growth of the iterations: a baseline of 80 MB and a peak of 95 MB give 15
    // MB. Capping the baseline keeps the unsigned subtraction from wrapping.
    peak = std::max(peak, peak_rss() - std::min(before, peak_rss()));
  }
  state.counters["package_MB"] = static_cast<double>(s.package_bytes.size()) / (1 << 20);
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.package_bytes.size()));
}
BENCHMARK(BM_DownloadVerifyInstall)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VerifyOurs(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    // Works on bytes already in memory, so file reading is left out of this figure.
    auto verified = updater::verify_package_signature(s.package_bytes, s.signature, s.keys.pubkey_base64);
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.package_bytes.size()));
}
BENCHMARK(BM_VerifyOurs)->Unit(benchmark::kMillisecond)->Iterations(5);

// Debian's minisign on the same file, a process per run as a user would run it.
void BM_VerifyMinisignCli(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    // Includes starting the process and reading the file. With no signature path given, minisign
    // looks for the package's name plus `.minisig` beside it.
    auto result = run({"minisign", "-V", "-q", "-p", s.keys.public_file.string(), "-m", s.package.string()});
    if (result.exit_code != 0) state.SkipWithError(result.err.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.package_bytes.size()));
}
BENCHMARK(BM_VerifyMinisignCli)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vostrel::updates

BENCHMARK_MAIN();
