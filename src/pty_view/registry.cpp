/*
 * Opens, tracks and ends terminal views. `open` marks an id as pending and starts a thread that
 * sweeps the server, has the backend make the view and hands it to `register_view`, which moves it
 * among the open views. One mutex guards the pending ids, the open views, the generation and the
 * swept servers. Views leaving the registry are destroyed after that mutex is released, because
 * their destructor kills a tmux session. Closing an id that is still opening only drops it from
 * the pending set, and the opening thread then ends the view itself.
 */
#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "platform/pty.hpp"
#include "pty_view/pty_views.hpp"

namespace vostrel::pty_view {
namespace {

// Process-wide, so ids never repeat across page loads.
std::atomic<std::uint32_t> next_view_id{1};

// The std::thread constructor throws std::system_error when no thread can be started, which `open`
// turns into a failed result.
void detached_thread(std::function<void()> job) {
  std::thread(std::move(job)).detach();
}

}  // namespace

// The members get their defaults first, so the assignment's `let_go` finds no session or terminal
// to end.
PtyView::PtyView(PtyView&& other) noexcept {
  *this = std::move(other);
}

PtyView& PtyView::operator=(PtyView&& other) noexcept {
  if (this != &other) {
    let_go();
    tmux = std::move(other.tmux);
    socket_args = std::move(other.socket_args);
    // A moved-from string isn't guaranteed to be empty. Emptying it here keeps `other`'s
    // destructor from killing the session this view now owns.
    session = std::exchange(other.session, {});
    pty = std::move(other.pty);
    size = std::move(other.size);
    client_tty = std::move(other.client_tty);
    client_pid = other.client_pid;
    begin_events = std::move(other.begin_events);
  }
  return *this;
}

PtyView::~PtyView() {
  let_go();
}

// May run more than once: the cleared session and the reset `pty` leave a second call nothing to
// end.
void PtyView::let_go() {
  if (!session.empty()) kill_view_session(ViewTarget{tmux, socket_args, session, client_tty, client_pid});
  session.clear();
  if (pty) pty->stop();
  pty.reset();
  begin_events = nullptr;
}

PtyViews::PtyViews(std::shared_ptr<const ViewBackend> backend, ThreadStarter start_thread)
    : backend_(std::move(backend)), start_thread_(start_thread ? std::move(start_thread) : detached_thread) {}

ViewStatus PtyViews::status() const {
  return backend_->status();
}

Result<std::uint32_t> PtyViews::open(std::optional<std::string> server, std::string target,
                                     std::uint16_t cols, std::uint16_t rows, ChannelPtr channel,
                                     MainLoop* reader) {
  std::uint32_t id;
  std::uint64_t generation;
  {
    // The generation is read under the same lock that makes the id pending, so a later `close_all`
    // shows up as a mismatch in `register_view`.
    std::lock_guard lock(mutex_);
    id = next_view_id.fetch_add(1);
    pending_.insert(id);
    generation = generation_;
  }
  OpenRequest request{std::move(server), std::move(target), cols, rows, id, reader};
  try {
    // `shared_from_this` keeps the registry alive until the thread is done; the registry must
    // therefore be owned by a shared_ptr.
    start_thread_(
        [self = shared_from_this(), request = std::move(request), channel = std::move(channel),
         generation]() mutable { self->view_thread(std::move(request), std::move(channel), generation); });
  } catch (const std::system_error& error) {
    forget_pending(id);
    return fail(fmt::format("couldn't start the view's thread: {}", error.what()));
  }
  return id;
}

void PtyViews::view_thread(OpenRequest request, ChannelPtr channel, std::uint64_t generation) {
  auto opened = [&] {
    sweep_server(request.server);
    auto tmux = tmux_program();
    return backend_->open_view(tmux, request, channel);
  }();
  if (!opened) {
    forget_pending(request.id);
    send_view_event(channel, ErrorEvent{opened.error()});
    return;
  }
  // Copied out first, since after registering another thread may close and destroy the view at any
  // time.
  auto begin = opened->begin_events;
  if (auto refused = register_view(generation, request.id, std::move(*opened))) return;  // let go here
  // Sent after registering, so the page can already write to the view it hears about, and before
  // `begin` starts the view's own events.
  send_view_event(channel, OpenEvent{});
  // A view closed meanwhile has stopped its terminal, which makes this do nothing.
  if (begin) begin();
}

void PtyViews::close(std::uint32_t id) {
  // The taken view is destroyed at the end of this function, when `take` has already released the
  // mutex.
  auto view = take(id);
}

void PtyViews::write(std::uint32_t id, std::string_view data) {
  std::lock_guard lock(mutex_);
  auto found = views_.find(id);
  if (found == views_.end() || !found->second.pty) return;
  found->second.pty->write(std::string(data));
}

void PtyViews::resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(mutex_);
  auto found = views_.find(id);
  if (found == views_.end()) return;
  auto& view = found->second;
  std::lock_guard size_lock(view.size->mutex);
  view.size->size = clamp_view_size(cols, rows);
  // The terminal follows on its pump thread.
  if (view.pty) view.pty->resize(view.size->size.cols, view.size->size.rows);
}

Result<void> PtyViews::focus(std::uint32_t id) {
  auto target = find_view(id);
  // An id that isn't open, even one still pending, counts as success.
  if (!target) return {};
  return switch_view_client(*target);
}

void PtyViews::close_all() {
  std::map<std::uint32_t, PtyView> old;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    pending_.clear();
    // The swap empties the registry under the lock; the sessions are killed by `old.clear()` after
    // it.
    old.swap(views_);
  }
  old.clear();
}

void PtyViews::sweep_server(const std::optional<std::string>& server) {
  {
    std::lock_guard lock(mutex_);
    // Marked before the sweep runs, so a second caller returns at once, perhaps while the first
    // sweep is still going.
    if (!swept_.insert(server).second) return;
  }
  // Our own sessions carry our pid, so a view opening meanwhile is never swept.
  backend_->sweep(tmux_program(), server);
}

std::optional<PtyView> PtyViews::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // This cancels a view that is still opening: `register_view` refuses an id that is no longer
  // pending.
  pending_.erase(id);
  auto found = views_.find(id);
  if (found == views_.end()) return std::nullopt;
  std::optional<PtyView> view(std::move(found->second));
  views_.erase(found);
  return view;
}

void PtyViews::forget_pending(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

std::optional<PtyView> PtyViews::register_view(std::uint64_t generation, std::uint32_t id, PtyView view) {
  std::unique_lock lock(mutex_);
  // Example: a view begun in generation 3 is refused once `close_all` has made it 4. The caller
  // gets it back and lets it go without the lock.
  if (generation != generation_ || !pending_.contains(id)) {
    lock.unlock();
    return std::optional<PtyView>(std::move(view));
  }
  pending_.erase(id);
  views_.emplace(id, std::move(view));
  return std::nullopt;
}

std::optional<ViewTarget> PtyViews::find_view(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto found = views_.find(id);
  if (found == views_.end()) return std::nullopt;
  const auto& view = found->second;
  // The copy shares `client_tty` with the view, so a terminal name stored through it is there for
  // the next focus.
  return ViewTarget{view.tmux, view.socket_args, view.session, view.client_tty, view.client_pid};
}

bool PtyViews::is_pending(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return pending_.contains(id);
}

std::size_t PtyViews::open_count() const {
  std::lock_guard lock(mutex_);
  return views_.size();
}

std::uint64_t PtyViews::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace vostrel::pty_view
