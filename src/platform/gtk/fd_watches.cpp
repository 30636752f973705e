/*
 * Waits for descriptors on the GLib main loop through a single epoll set. watch() adds a
 * descriptor and a deadline; the loop polls the epoll descriptor, and dispatch() ends the waits
 * that are ready or late and then runs their callbacks. The source is created on the first wait. A
 * descriptor that epoll won't take gets a GLib source of its own, with the same promise of one
 * callback.
 */
#include "platform/gtk/fd_watches.hpp"

#include <glib-unix.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>
#include <vector>

namespace vostrel::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// The fallback when the epoll set can't take a descriptor: a GSource of its own for this one wait.
void watch_with_own_source(int fd, FdWait wait, Clock::time_point deadline, std::function<void(bool)> done) {
  auto condition =
      static_cast<GIOCondition>((wait == FdWait::Readable ? G_IO_IN : G_IO_OUT) | G_IO_HUP | G_IO_ERR);
  GSource* source = g_unix_fd_source_new(fd, condition);
  // Both clocks are CLOCK_MONOTONIC: the deadline wakes the source with no condition set.
  g_source_set_ready_time(
      source, std::chrono::duration_cast<std::chrono::microseconds>(deadline.time_since_epoch()).count());
  g_source_set_priority(source, G_PRIORITY_HIGH);
  // GLib carries only a pointer, so the callback moves to the heap; the destroy notify below frees
  // it once the source is removed.
  auto* waiting = new std::function<void(bool)>(std::move(done));
  GUnixFDSourceFunc on_ready = [](gint, GIOCondition condition, gpointer data) -> gboolean {
    (*static_cast<std::function<void(bool)>*>(data))(condition != 0);
    return G_SOURCE_REMOVE;
  };
  g_source_set_callback(source, G_SOURCE_FUNC(on_ready), waiting,
                        [](gpointer data) { delete static_cast<std::function<void(bool)>*>(data); });
  g_source_attach(source, nullptr);
  // The main context holds its own reference after the attach, so the source lives until its
  // callback returns G_SOURCE_REMOVE.
  g_source_unref(source);
}

}  // namespace

// `base` must stay the first member: GLib allocates sizeof(Source) bytes and hands back a GSource
// pointer, which the callbacks cast to Source.
struct FdWatches::Source {
  GSource base;
  FdWatches* owner;
  gpointer tag;
};

FdWatches::~FdWatches() {
  if (source_) {
    // Destroying the source detaches it from the loop, so no later turn can reach this object
    // through `owner`. Waits still open are dropped without running their callbacks.
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool FdWatches::attach() {
  if (source_) return true;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return false;
  static GSourceFuncs funcs = {
      .prepare = [](GSource* source, gint* timeout) -> gboolean {
        auto& self = *reinterpret_cast<Source*>(source)->owner;
        *timeout = self.timeout_ms();
        // True skips the poll and goes straight to dispatch, for a deadline that passed before the
        // loop got here.
        return self.deadline_passed();
      },
      .check = [](GSource* source) -> gboolean {
        auto* self = reinterpret_cast<Source*>(source);
        return (g_source_query_unix_fd(source, self->tag) & G_IO_IN) != 0 || self->owner->deadline_passed();
      },
      .dispatch = [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<Source*>(source)->owner->dispatch();
        return G_SOURCE_CONTINUE;
      },
      .finalize = nullptr,
      .closure_callback = nullptr,
      .closure_marshal = nullptr,
  };
  source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
  source_->owner = this;
  source_->tag = g_source_add_unix_fd(&source_->base, epoll_fd_, G_IO_IN);
  // Handling a ready socket takes microseconds: it goes before a frame's layout and paint, not after.
  g_source_set_priority(&source_->base, G_PRIORITY_HIGH);
  g_source_attach(&source_->base, nullptr);
  return true;
}

void FdWatches::watch(int fd, FdWait wait, Clock::time_point deadline, std::function<void(bool)> done) {
  std::uint64_t id = next_id_;
  epoll_event event{};
  event.events = (wait == FdWait::Readable ? EPOLLIN : EPOLLOUT) | EPOLLRDHUP;
  // The event carries the wait's id, not the descriptor: descriptor numbers are reused, ids are
  // not.
  event.data.u64 = id;
  // epoll_ctl refuses, for one, a regular file or a descriptor already in the set; those waits
  // take the fallback.
  if (!attach() || ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0)
    return watch_with_own_source(fd, wait, deadline, std::move(done));
  ++next_id_;
  watches_.emplace(id, Watch{fd, deadline, std::move(done)});
}

int FdWatches::timeout_ms() const {
  if (watches_.empty()) return -1;
  auto earliest = std::min_element(watches_.begin(), watches_.end(), [](const auto& a, const auto& b) {
                    return a.second.deadline < b.second.deadline;
                  })->second.deadline;
  // Rounded up, so the loop never wakes just before the deadline and spins.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool FdWatches::deadline_passed() const {
  auto now = Clock::now();
  return std::any_of(watches_.begin(), watches_.end(),
                     [&](const auto& w) { return w.second.deadline <= now; });
}

void FdWatches::dispatch() {
  // The ends are gathered first: a `done` may begin another wait, on this descriptor or another.
  std::vector<std::pair<std::function<void(bool)>, bool>> ended;
  // The descriptor leaves the epoll set before its callback runs, so the callback can close it or
  // watch it again.
  auto end = [&](std::map<std::uint64_t, Watch>::iterator found, bool ready) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    ended.emplace_back(std::move(found->second.done), ready);
    watches_.erase(found);
  };
  std::array<epoll_event, 16> events;
  int count;
  do {
    count = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 0);
    // A full array may mean that more are ready. With 20 ready, the first round ends 16 and takes
    // them out of the set, and the second finds the other 4.
    for (int i = 0; i < count; ++i)
      if (auto found = watches_.find(events[i].data.u64); found != watches_.end()) end(found, true);
  } while (count == static_cast<int>(events.size()));
  auto now = Clock::now();
  // Ready waits are gone by now, so one that is both ready and late reports true.
  for (auto it = watches_.begin(); it != watches_.end();) {
    auto next = std::next(it);
    if (it->second.deadline <= now) end(it, false);
    it = next;
  }
  for (auto& [done, ready] : ended) done(ready);
}

}  // namespace vostrel::gtk
