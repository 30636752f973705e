// Views as real tmux clients: each view is a client in a pseudo-terminal of its own, attached to a
// session of its own grouped with the target's session, showing the target's window with its pane active.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "platform/text.hpp"
#include "pty_view/pty_views.hpp"
#include "pty_view/tmux_target.hpp"
#include "setup/cli_link.hpp"

namespace vostrel::pty_view {
namespace fs = std::filesystem;
namespace {

// tmux answers in milliseconds; this bound only keeps a wedged server from holding a thread for ever.
constexpr auto kTmuxLimit = std::chrono::seconds(20);

ProcessSpec tmux_spec(const fs::path& tmux, const std::vector<std::string>& socket_args,
                      std::vector<std::string> args) {
  ProcessSpec spec{.program = tmux.string(), .args = {"-u"}};
  spec.args.insert(spec.args.end(), socket_args.begin(), socket_args.end());
  spec.args.insert(spec.args.end(), std::make_move_iterator(args.begin()),
                   std::make_move_iterator(args.end()));
  spec.env_unset = {"TMUX"};
  return spec;
}

std::string trimmed_text(std::string_view bytes) {
  auto text = utf8_lossy(bytes);
  return std::string(trim_white_space(text));
}

Result<ProcessOutput> run_tmux(const fs::path& tmux, const std::vector<std::string>& socket_args,
                               std::vector<std::string> args) {
  auto run = run_to_completion(tmux_spec(tmux, socket_args, std::move(args)), kTmuxLimit);
  if (!run) return fail(fmt::format("couldn't run tmux: {}", run.error().text));
  return *run;
}

// Polls list-clients every 25 ms for 2 seconds (at least once) until it lists the view's client: its
// terminal name, or why not.
Result<std::string> look_up_client(const ViewTarget& target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto listed = run_tmux(target.tmux, target.socket_args,
                           {"list-clients", "-t", "=" + target.session, "-F", "#{client_pid} #{client_tty}"});
    if (!listed) return fail(listed.error());
    if (auto name = client_tty_in(utf8_lossy(listed->stdout_bytes), target.client_pid)) return *name;
    if (std::chrono::steady_clock::now() > deadline)
      return fail(fmt::format("the view's client isn't attached: {}", trimmed_text(listed->stderr_bytes)));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

class TmuxBackend final : public ViewBackend {
 public:
  ViewStatus status() const override {
    auto tmux = tmux_program();
    auto run =
        run_to_completion(ProcessSpec{.program = tmux.string(), .args = {"-V"}}, std::chrono::seconds(5));
    auto unusable = [](std::string why) {
      return ViewStatus{ViewStatus::Kind::Unusable,
                        fmt::format("Sessions can't be shown in the app: {}.", why)};
    };
    if (!run && run.error().timed_out) return unusable("tmux -V didn't finish");
    if (!run) return unusable(fmt::format("tmux couldn't be started ({})", run.error().text));
    if (run->exit_code != 0) {
      auto said = trimmed_text(run->stderr_bytes);
      return unusable(fmt::format("tmux -V failed ({})",
                                  said.empty() ? fmt::format("exit code {}", run->exit_code) : said));
    }
    std::string version = trimmed_text(run->stdout_bytes);
    if (version.starts_with("tmux ")) version.erase(0, 5);
    return ViewStatus{ViewStatus::Kind::Ready, fmt::format("{} {}", tmux.string(), version)};
  }

  Result<PtyView> open_view(const fs::path& tmux, const OpenRequest& request,
                            const ChannelPtr& channel) const override {
    if (request.server)
      if (auto refusal = unsafe_tmux_text("server", *request.server)) return fail(*refusal);
    if (auto refusal = unsafe_tmux_text("target", request.target)) return fail(*refusal);
    std::vector<std::string> socket_args;
    if (request.server) socket_args = {"-L", *request.server};

    auto found = run_tmux(tmux, socket_args, find_pane_args(request.target));
    if (!found) return fail(found.error());
    if (found->exit_code != 0)
      return fail(
          fmt::format("there's no pane {} to show: {}", request.target, trimmed_text(found->stderr_bytes)));
    auto pane = choose_pane(found->stdout_bytes);
    if (!pane) return fail(fmt::format("there's no pane {} to show", request.target));

    PtyView view;
    view.tmux = tmux;
    view.socket_args = socket_args;
    std::string session = view_session_name(current_process_id(), request.id);
    auto size = clamp_view_size(request.cols, request.rows);
    view.size->size = size;

    auto spec = tmux_spec(tmux, socket_args, attach_args(session, *pane));
    spec.env_set = {{"TERM", "xterm-256color"}};
    auto client = PtyProcess::spawn(std::move(spec), size.cols, size.rows);
    if (!client) return fail(fmt::format("couldn't start the view's tmux client: {}", client.error()));
    std::shared_ptr<PtyProcess> pty = std::move(*client);
    view.session = session;
    view.client_pid = static_cast<std::uint32_t>(pty->pid());
    view.pty = pty;
    ViewTarget target{tmux, socket_args, session, view.client_tty, view.client_pid};
    bool beside_others = crop_of(*pane).has_value();
    view.begin_events = [pty, channel, target, pane_id = pane->pane_id, beside_others] {
      pty->start(PtyProcess::Handlers{
          .output = [channel](std::string_view bytes) { send_view_output(channel, bytes); },
          .exit = [channel](int code) { send_view_event(channel, ExitEvent{code}); },
      });
      if (beside_others)
        if (auto crop = crop_once_attached(target, pane_id)) send_view_event(channel, *crop);
    };
    return view;
  }

 private:
  // The pane's place in its window once the client's size has laid the window out.
  static std::optional<CropEvent> crop_once_attached(const ViewTarget& target, const std::string& pane_id) {
    if (!look_up_client(target)) return std::nullopt;
    auto spot = run_tmux(
        target.tmux, target.socket_args,
        {"display-message", "-p", "-t", pane_id,
         "#{session_id}\t#{window_id}\t#{pane_id}\t1\t#{pane_left}\t#{pane_width}\t#{window_width}"});
    if (!spot || spot->exit_code != 0) return std::nullopt;
    auto pane = choose_pane(spot->stdout_bytes);
    return pane ? crop_of(*pane) : std::nullopt;
  }
};

class WindowsBackend final : public ViewBackend {
 public:
  ViewStatus status() const override { return ViewStatus{ViewStatus::Kind::Unusable, kWindowsStatus}; }
  Result<PtyView> open_view(const fs::path&, const OpenRequest&, const ChannelPtr&) const override {
    return fail(kWindowsOpen);
  }
};

}  // namespace

std::shared_ptr<const ViewBackend> tmux_backend() {
  return std::make_shared<TmuxBackend>();
}
std::shared_ptr<const ViewBackend> windows_backend() {
  return std::make_shared<WindowsBackend>();
}

fs::path tmux_program() {
  if (auto engine = setup::app_engine_dir()) {
    std::error_code error;
    fs::path candidate = *engine / "bin/tmux";
    if (fs::exists(fs::status(candidate, error))) return candidate;
  }
  return "tmux";
}

std::vector<std::string> kill_session_args(const std::vector<std::string>& socket_args,
                                           const std::string& session) {
  return tmux_spec("tmux", socket_args, {"kill-session", "-t", "=" + session}).args;
}

void kill_view_session(const ViewTarget& target) {
  auto spec = tmux_spec(target.tmux, target.socket_args, {"kill-session", "-t", "=" + target.session});
  if (auto child = start_process(spec)) (void)child->wait();
}

std::optional<std::string> client_tty_in(std::string_view output, std::uint32_t client_pid) {
  const std::string pid = std::to_string(client_pid);
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    if (line.substr(0, space) == pid) return std::string(line.substr(space + 1));
  }
  return std::nullopt;
}

Result<void> switch_view_client(const ViewTarget& target) {
  std::string session = "=" + target.session;
  auto tty = target.client_tty->get();
  if (!tty) {
    auto found = look_up_client(target);
    if (!found) return fail(found.error());
    tty = target.client_tty->set_if_empty(std::move(*found));
  }
  auto switched =
      run_tmux(target.tmux, target.socket_args, {"switch-client", "-E", "-c", *tty, "-t", session});
  if (!switched) return fail(switched.error());
  if (switched->exit_code != 0)
    return fail(
        fmt::format("tmux couldn't give the view the window: {}", trimmed_text(switched->stderr_bytes)));
  return {};
}

}  // namespace vostrel::pty_view
