#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/channel.hpp"
#include "platform/json.hpp"
#include "platform/main_loop.hpp"
#include "platform/result.hpp"

namespace vostrel {
class PtyProcess;
}

namespace vostrel::pty_view {

// What `pty_view_status` answers: `ready` with the tmux program, or `unusable` with a reason.
struct ViewStatus {
  enum class Kind { Ready, Unusable };
  Kind kind;
  std::string text;  // the tmux program when ready, the message when unusable
};
Json to_json(const ViewStatus& status);

struct OpenEvent {};
struct CropEvent {
  std::uint16_t cols = 0;
  std::uint16_t left = 0;
  std::optional<std::uint16_t> width;
};
struct DataEvent {
  std::string bytes;  // raw; written as base64
};
struct ExitEvent {
  std::int32_t code = 0;
};
struct ErrorEvent {
  std::string message;
};
using ViewEvent = std::variant<OpenEvent, CropEvent, DataEvent, ExitEvent, ErrorEvent>;
Json to_json(const ViewEvent& event);
// Hand an event to the page; one that can't be written or delivered is dropped. Output goes without a copy.
void send_view_event(const ChannelPtr& channel, const ViewEvent& event);
// `taken` runs once the page has the output (or it was dropped).
void send_view_output(const ChannelPtr& channel, std::string_view bytes, std::function<void()> taken = {});
// Output a view may have out to the page before it stops reading its terminal.
inline constexpr std::size_t kOutputWindow = 1024 * 1024;

// The size a view is asked for, each side clamped to 1..1000.
struct ViewSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
ViewSize clamp_view_size(std::uint16_t cols, std::uint16_t rows);

// A text set at most once, shared by a view and the copies made to focus it.
class SetOnceText {
 public:
  std::optional<std::string> get() const;
  // Keeps the first text stored; answers the one held afterwards.
  std::string set_if_empty(std::string text);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// One open view. Letting it go kills its tmux session first, then closes its terminal.
class PtyView {
 public:
  PtyView() = default;
  PtyView(PtyView&& other) noexcept;
  PtyView& operator=(PtyView&& other) noexcept;
  ~PtyView();

  std::filesystem::path tmux;
  std::vector<std::string> socket_args;
  std::string session;
  std::shared_ptr<PtyProcess> pty;  // null for views without a terminal (tests)
  struct SizeCell {
    std::mutex mutex;
    ViewSize size;
  };
  std::shared_ptr<SizeCell> size = std::make_shared<SizeCell>();
  std::shared_ptr<SetOnceText> client_tty = std::make_shared<SetOnceText>();
  std::uint32_t client_pid = 0;
  // Starts the view's events; called once the `open` event has gone out.
  std::function<void()> begin_events;

 private:
  void let_go();
};

// Everything a view's tmux commands need, copied out of the registry so no lock is held while tmux runs.
struct ViewTarget {
  std::filesystem::path tmux;
  std::vector<std::string> socket_args;
  std::string session;
  std::shared_ptr<SetOnceText> client_tty;
  std::uint32_t client_pid = 0;
};

struct OpenRequest {
  std::optional<std::string> server;
  std::string target;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint32_t id = 0;
  MainLoop* reader = nullptr;  // the loop that reads the view's terminal; none: the view's own thread
};

// How views are made on this platform: real tmux clients, or the build that reports them unusable.
class ViewBackend {
 public:
  virtual ~ViewBackend() = default;
  virtual ViewStatus status() const = 0;
  virtual Result<PtyView> open_view(const std::filesystem::path& tmux, const OpenRequest& request,
                                    const ChannelPtr& channel) const = 0;
  // Kills the view sessions that app instances no longer running left on `server` (none: tmux's default
  // server). Views never destroy themselves when unattached, so a crashed app's would stay for good.
  virtual void sweep(const std::filesystem::path&, const std::optional<std::string>&) const {}
};
std::shared_ptr<const ViewBackend> tmux_backend();
std::shared_ptr<const ViewBackend> windows_backend();

inline constexpr const char* kWindowsStatus = "Sessions can't be shown in the app on Windows yet.";
inline constexpr const char* kWindowsOpen =
    "the pty view is macOS and Linux only for now (Windows: the engine's WSL bridge)";

// The tmux program: the app's own engine folder's bin/tmux when it exists, else "tmux" on PATH.
std::filesystem::path tmux_program();
std::filesystem::path tmux_program_in(const std::optional<std::filesystem::path>& engine_dir);

// Whether `pid` runs an instance of this app: alive, with a program of our executable's name (an instance
// of another build or an updated install counts; a reused pid of another program doesn't).
bool is_app_instance(int pid);
// Whether `exe_link` (what /proc/<pid>/exe reads) is a program named `own_name`, also once an update has
// replaced its file, which the link then names "<path> (deleted)".
bool is_app_program(std::string_view exe_link, std::string_view own_name);
// The view sessions (exactly "vostrel-view-<pid>-<n>") among `list-sessions -F "#{session_name}"` output
// whose pid is neither `own_pid` nor `running`.
std::vector<std::string> stale_view_sessions(std::string_view listed, int own_pid,
                                             const std::function<bool(int)>& running);
// Kills the stale view sessions on the server that `socket_args` selects; answers the ones killed.
std::vector<std::string> sweep_stale_views(const std::filesystem::path& tmux,
                                           const std::vector<std::string>& socket_args);

// tmux's arguments, each as one argument-vector entry.
std::vector<std::string> kill_session_args(const std::vector<std::string>& socket_args,
                                           const std::string& session);
// The terminal name `list-clients -F "#{client_pid} #{client_tty}"` gives for the client.
std::optional<std::string> client_tty_in(std::string_view list_clients_output, std::uint32_t client_pid);
// Runs the view's tmux commands that give the view's client its session (learning the client first).
Result<void> switch_view_client(const ViewTarget& target);
void kill_view_session(const ViewTarget& target);

// The registry of views: ids handed out and still opening, the open views, and the page generation
// that separates the views of one page from the next. Lock order: the registry, then a view's size.
class PtyViews : public std::enable_shared_from_this<PtyViews> {
 public:
  // Runs a view thread; throws std::system_error when it can't be started.
  using ThreadStarter = std::function<void(std::function<void()>)>;
  explicit PtyViews(std::shared_ptr<const ViewBackend> backend = tmux_backend(),
                    ThreadStarter start_thread = {});

  ViewStatus status() const;
  // `reader` is the loop that takes the view's events (the app's main loop): reading the view's terminal
  // there, an echo wakes that one thread. It must outlive the view. None: a thread of the view reads it.
  Result<std::uint32_t> open(std::optional<std::string> server, std::string target, std::uint16_t cols,
                             std::uint16_t rows, ChannelPtr channel, MainLoop* reader = nullptr);
  void close(std::uint32_t id);
  void write(std::uint32_t id, std::string_view data);
  void resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
  Result<void> focus(std::uint32_t id);
  // Every view goes (their sessions are killed on this thread) and nothing still opening may register.
  void close_all();
  // Sweeps a server's stale view sessions, once per server for the life of the registry: at start for
  // the default server, and before the first view of each server opens.
  void sweep_server(const std::optional<std::string>& server);

  std::optional<PtyView> take(std::uint32_t id);
  void forget_pending(std::uint32_t id);
  // Hands the view back when a close or a page load came first.
  std::optional<PtyView> register_view(std::uint64_t generation, std::uint32_t id, PtyView view);
  std::optional<ViewTarget> find_view(std::uint32_t id) const;
  bool is_pending(std::uint32_t id) const;
  std::size_t open_count() const;
  std::uint64_t generation() const;

 private:
  void view_thread(OpenRequest request, ChannelPtr channel, std::uint64_t generation);

  std::shared_ptr<const ViewBackend> backend_;
  ThreadStarter start_thread_;
  mutable std::mutex mutex_;  // a plain mutex: a failed holder leaves it usable, as views require
  std::set<std::uint32_t> pending_;
  std::map<std::uint32_t, PtyView> views_;
  std::uint64_t generation_ = 0;
  std::set<std::optional<std::string>> swept_;
};

// Clipboard copies are capped so a runaway selection can't fill the clipboard.
inline constexpr std::size_t kCopyLimit = 1048576;
// The failure of a copy over the limit, or nothing.
std::optional<std::string> copy_refusal(std::string_view text);

}  // namespace vostrel::pty_view
