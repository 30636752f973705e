/*
 * Decides whether this machine may update itself, from the local config and environment and from
 * what the daemon says. updates_allowed applies the local rule, and check_update_gate asks the
 * daemon about its own air gap and that of each repo. wait_update_gate repeats that pass while the
 * daemon is silent, and check_staff_gate puts both rules in front of the staff question. The
 * daemon and the clock come in as parameters, so the gates hold no state between calls.
 */
#include "updates/gates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "updates/text.hpp"

namespace vostrel::updates {
namespace {

class SystemGateClock final : public GateClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void pause(std::chrono::steady_clock::duration duration) override { std::this_thread::sleep_for(duration); }
};

void diagnostic(std::string_view text) {
  report_update_check(text);
}

}  // namespace

// The returned function shares ownership of the engine, so it stays alive as long as any copy of
// the function does.
DaemonGet engine_get(std::shared_ptr<daemon::Engine> engine) {
  return [engine = std::move(engine)](std::string_view route) {
    return engine->request("GET", route, std::nullopt);
  };
}

GateClock& system_gate_clock() {
  static SystemGateClock clock;
  return clock;
}

// Updates are allowed unless something clearly turns them off; the variable is looked at first and
// can only forbid.
bool updates_allowed(const std::optional<std::string>& config_text,
                     const std::optional<std::string>& airgap) {
  // " Yes " is trimmed and lowered to "yes" and forbids updates. Other values, such as "0", decide
  // nothing and leave the answer to the config.
  if (airgap) {
    std::string value(trim_unicode_whitespace(*airgap));
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
    if (value == "1" || value == "on" || value == "yes" || value == "true") return false;
  }
  // With exceptions off, broken JSON comes back as a discarded value. That isn't an object, so it
  // allows updates just as an absent config does.
  Json config = config_text ? Json::parse(*config_text, nullptr, false) : Json();
  if (!config.is_object()) return true;
  // Only the JSON literal false counts; 0 and the string "false" don't equal it. The airgap test
  // below is as strict about true.
  if (auto updates = config.find("app_updates"); updates != config.end() && *updates == Json(false))
    return false;
  if (auto airgapped = config.find("airgap"); airgapped != config.end()) return *airgapped != Json(true);
  return true;
}

std::optional<std::string> read_config_text(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "config.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(bytes).str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> read_airgap_variable() {
  const char* value = std::getenv("VOSTREL_AIRGAP");
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Works byte by byte, so "/a b&c" becomes "/a%20b%26c". Without this an ampersand in a path would
// end the repo parameter early.
std::string encode_repo_root(std::string_view root) {
  std::string out;
  for (unsigned char c : root) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '/' || c == '_' || c == '~';
    if (plain)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A failed request, a status other than 200 and a body that isn't JSON all give none. A body of
// plain null is still an answer.
std::optional<Json> daemon_get_json(const DaemonGet& get, std::string_view route) {
  auto answer = get(route);
  if (!answer || answer->status != 200) return std::nullopt;
  Json value = Json::parse(answer->body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

GateAnswer check_update_gate(const DaemonGet& get) {
  // Asked first only to learn whether the daemon answers; the content is judged at the end.
  if (!daemon_get_json(get, "/v1/meta")) return GateAnswer::Unknown;
  auto repos = daemon_get_json(get, "/v1/repos");
  if (!repos || !repos->is_array()) {
    diagnostic("couldn't list the repos to read their air-gap setting");
    // Carrying on with an empty list leaves the verdict to the daemon's own airgap value.
    repos = Json::array();
  }
  for (const auto& repo : *repos) {
    auto root = repo.is_object() ? repo.find("repo_root") : repo.end();
    if (!repo.is_object() || root == repo.end() || !root->is_string()) {
      diagnostic(fmt::format("a repo without a root: {}",
                             repo.dump(-1, ' ', false, Json::error_handler_t::replace)));
      continue;
    }
    const std::string& root_text = root->get_ref<const std::string&>();
    auto config = daemon_get_json(get, "/v1/config?repo=" + encode_repo_root(root_text));
    const Json::json_pointer airgap_pointer("/repo/airgap");
    if (!config || !config->contains(airgap_pointer) || !config->at(airgap_pointer).is_boolean()) {
      diagnostic(fmt::format("couldn't read {}'s config; passed over", root_text));
      // An unreadable repo config neither blocks updates nor makes the answer Unknown; the other
      // repos are still asked.
      continue;
    }
    if (config->at(airgap_pointer).get<bool>()) return GateAnswer::AirGapped;
  }
  // Asked again after the repos, so a daemon that fell silent during the pass gives Unknown and
  // not Allowed.
  auto meta = daemon_get_json(get, "/v1/meta");
  if (!meta) return GateAnswer::Unknown;
  if (meta->is_object() && meta->value("airgap", Json(nullptr)) == Json(true)) return GateAnswer::AirGapped;
  return GateAnswer::Allowed;
}

// Makes at least one pass, even when the deadline is already over.
GateAnswer wait_update_gate(const DaemonGet& get, std::chrono::steady_clock::time_point deadline,
                            GateClock& clock) {
  for (;;) {
    GateAnswer answer = check_update_gate(get);
    if (answer != GateAnswer::Unknown) return answer;
    auto now = clock.now();
    auto left = deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
    if (left == std::chrono::steady_clock::duration::zero()) return GateAnswer::Unknown;
    // The pause is cut to the time left, so a last pass comes at the deadline. With 12 s to go and
    // instant answers, passes run at 0, 5, 10 and 12 s.
    clock.pause(std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(5)));
  }
}

Result<void> check_staff_gate(const DaemonGet& get, const std::optional<std::string>& config_text,
                              const std::optional<std::string>& airgap, bool has_key) {
  // The checks that need no request come first, and the staff question is asked only once updates
  // are known to be allowed.
  if (!has_key) return fail(kUpdatesOffText);
  if (!updates_allowed(config_text, airgap)) return fail(kUpdatesOffText);
  // A single pass without waiting, and a silent daemon is refused like an air-gapped one.
  if (check_update_gate(get) != GateAnswer::Allowed) return fail(kUpdatesOffText);
  auto debug = daemon_get_json(get, "/v1/debug?fresh=1");
  if (!debug || !debug->is_object() || debug->value("staff", Json(nullptr)) != Json(true))
    return fail(kNotStaffText);
  return {};
}

}  // namespace vostrel::updates
