// Views as real tmux clients: each view is a client in a pseudo-terminal of its own, attached to a
// session of its own grouped with the target's session, showing the target's window with its pane active.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/paths.hpp"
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

// One list-clients run of the view's session: the view client's terminal name when listed, and what tmux
// said on standard error.
struct ClientListing {
  std::optional<std::string> tty;
  std::string said;
};
Result<ClientListing> list_view_clients(const ViewTarget& target) {
  auto listed = run_tmux(target.tmux, target.socket_args,
                         {"list-clients", "-t", "=" + target.session, "-F", "#{client_pid} #{client_tty}"});
  if (!listed) return fail(listed.error());
  return ClientListing{client_tty_in(utf8_lossy(listed->stdout_bytes), target.client_pid),
                       trimmed_text(listed->stderr_bytes)};
}

// Polls every 25 ms for 2 seconds (at least once) until the view's client is listed: its terminal name.
Result<std::string> look_up_client(const ViewTarget& target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto listing = list_view_clients(target);
    if (!listing) return fail(listing.error());
    if (listing->tty) return *listing->tty;
    if (std::chrono::steady_clock::now() > deadline)
      return fail(fmt::format("the view's client isn't attached: {}", listing->said));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Polls every 10 ms until the new view session lists its client; fails when the client ends first (its
// command failed) or after 10 seconds.
Result<void> wait_until_attached(const ViewTarget& target, PtyProcess& client) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto listing = list_view_clients(target);
    if (!listing) return fail(listing.error());
    if (listing->tty) return {};
    if (!client.running_before_start()) return fail("the view's tmux client ended before it showed the pane");
    if (std::chrono::steady_clock::now() > deadline)
      return fail("the view's tmux client didn't attach in 10 seconds");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Sends the crop of a pane narrower than its window whenever the window's layout changed it: once the view
// is open, and after each resize once tmux has laid the window out at the new width.
class CropFollower {
 public:
  CropFollower(ViewTarget target, std::string pane_id, ChannelPtr channel)
      : target_(std::move(target)), pane_id_(std::move(pane_id)), channel_(std::move(channel)) {}

  void update(std::optional<std::uint16_t> window_cols) {
    std::lock_guard lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::optional<PaneSpot> spot;
    for (;;) {
      spot = read_spot();
      if (!spot || !window_cols || spot->window_width == *window_cols) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!spot) return;
    CropEvent crop = crop_of(*spot).value_or(CropEvent{});
    if (crop.cols == sent_.cols && crop.left == sent_.left && crop.width == sent_.width) return;
    sent_ = crop;
    send_view_event(channel_, crop);
  }

 private:
  std::optional<PaneSpot> read_spot() {
    auto read = run_tmux(
        target_.tmux, target_.socket_args,
        {"display-message", "-p", "-t", pane_id_,
         "#{session_id}\t#{window_id}\t#{pane_id}\t1\t#{pane_left}\t#{pane_width}\t#{window_width}"});
    if (!read || read->exit_code != 0) return std::nullopt;
    return choose_pane(read->stdout_bytes);
  }

  ViewTarget target_;
  std::string pane_id_;
  ChannelPtr channel_;
  std::mutex mutex_;
  CropEvent sent_;  // none yet: the page starts without a crop
};

// Ends the view when its pane goes while its window stays (a split window's other panes would otherwise
// fill the view): told when the pane's process has ended, it asks tmux what became of the pane. Runs on
// the view's pump thread.
class PaneWatch {
 public:
  PaneWatch(ViewTarget target, std::string pane_id, int pane_pid, std::weak_ptr<PtyProcess> pty)
      : target_(std::move(target)), pane_id_(std::move(pane_id)), pane_pid_(pane_pid), pty_(std::move(pty)) {}

  void process_ended() {
    // tmux takes the pane away just after its process ends; with remain-on-exit it stays, and so does the
    // view.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      auto listed = run_tmux(target_.tmux, target_.socket_args,
                             {"list-panes", "-t", pane_id_, "-F", std::string(pane_fields())});
      if (!listed) return;
      auto fate = listed->exit_code != 0 ? PaneFate{PaneFate::Kind::Gone, std::nullopt}
                                         : pane_fate(listed->stdout_bytes, pane_id_, pane_pid_);
      if (fate.kind == PaneFate::Kind::Gone) return kill_view_session(target_);  // the client ends: `exit`
      if (fate.kind == PaneFate::Kind::Other) {
        if (!fate.pane_pid) return;
        pane_pid_ = *fate.pane_pid;
        if (auto pty = pty_.lock()) pty->watch(pane_pid_);
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  ViewTarget target_;
  std::string pane_id_;
  int pane_pid_;
  std::weak_ptr<PtyProcess> pty_;
};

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
    // Ready names the program views run, as `tmux_program` gives it; the version only decided it works.
    return ViewStatus{ViewStatus::Kind::Ready, tmux.string()};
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
      return fail(fmt::format("there's no pane {} to show: {}", quoted_page_text(request.target),
                              trimmed_text(found->stderr_bytes)));
    auto pane = choose_pane(found->stdout_bytes);
    if (!pane) return fail(fmt::format("there's no pane {} to show", quoted_page_text(request.target)));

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
    // `open` promises a live view: the session exists (so closing it can't miss it) and the client is in it.
    if (auto attached = wait_until_attached(target, *pty); !attached) return fail(attached.error());
    // A pane narrower than its window is shown cropped; the crop follows the window's layout.
    std::shared_ptr<CropFollower> crop;
    if (crop_of(*pane)) crop = std::make_shared<CropFollower>(target, pane->pane_id, channel);
    std::shared_ptr<PaneWatch> watch;
    if (pane->pane_pid) watch = std::make_shared<PaneWatch>(target, pane->pane_id, *pane->pane_pid, pty);
    view.begin_events = [pty, channel, crop, watch, pane_pid = pane->pane_pid, reader = request.reader] {
      // The page's output is bounded: past the window the view stops reading its client until the page
      // has taken some, and tmux skips the frames the client can't take meanwhile.
      std::weak_ptr<PtyProcess> taker = pty;
      PtyProcess::Handlers handlers{
          .output =
              [channel, taker](std::string_view bytes) {
                send_view_output(channel, bytes, [taker, size = bytes.size()] {
                  if (auto pty = taker.lock()) pty->output_taken(size);
                });
              },
          .exit = [channel](int code) { send_view_event(channel, ExitEvent{code}); },
          .output_window = kOutputWindow,
          .reader = reader,
      };
      if (crop) handlers.resized = [crop](std::uint16_t cols, std::uint16_t) { crop->update(cols); };
      if (watch) handlers.watched_ended = [watch] { watch->process_ended(); };
      pty->start(std::move(handlers));
      if (watch) pty->watch(*pane_pid);
      if (crop) crop->update(std::nullopt);
    };
    return view;
  }

  void sweep(const fs::path& tmux, const std::optional<std::string>& server) const override {
    std::vector<std::string> socket_args;
    if (server) {
      if (unsafe_tmux_text("server", *server)) return;
      socket_args = {"-L", *server};
    }
    (void)sweep_stale_views(tmux, socket_args);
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
  return tmux_program_in(setup::app_engine_dir());
}

fs::path tmux_program_in(const std::optional<fs::path>& engine_dir) {
  if (engine_dir) {
    std::error_code error;
    fs::path candidate = *engine_dir / "bin/tmux";
    if (fs::exists(fs::status(candidate, error))) return candidate;  // existence only: a folder counts
  }
  return "tmux";
}

bool is_app_instance(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::error_code error;
  auto program = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
  if (error) return false;  // gone meanwhile, a zombie, or not ours to read: not one of our instances
  return is_app_program(program.string(), executable_path().filename().string());
}

bool is_app_program(std::string_view exe_link, std::string_view own_name) {
  constexpr std::string_view kDeleted = " (deleted)";  // an instance whose install was replaced
  if (exe_link.ends_with(kDeleted)) exe_link.remove_suffix(kDeleted.size());
  return fs::path(exe_link).filename().native() == own_name;
}

std::vector<std::string> sweep_stale_views(const fs::path& tmux,
                                           const std::vector<std::string>& socket_args) {
  auto listed = run_tmux(tmux, socket_args, {"list-sessions", "-F", "#{session_name}"});
  if (!listed || listed->exit_code != 0) return {};  // no server running there: nothing to sweep
  auto stale = stale_view_sessions(utf8_lossy(listed->stdout_bytes), current_process_id(), is_app_instance);
  for (const auto& session : stale) (void)run_tmux(tmux, socket_args, {"kill-session", "-t", "=" + session});
  return stale;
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
