// The registry's book of views with a backend the test holds open: ids, refusal at registration after a
// close or a page load, the Windows build's texts, and what letting a view go runs.
#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "pty_view/pty_views.hpp"
#include "support.hpp"

namespace vostrel::pty_view {
namespace {

using testing_support::RecordingChannel;
using testing_support::RecordingTmux;
using testing_support::saw;
using testing_support::wait_for_output;

// Opens views without tmux; each open waits until the test lets it finish.
class HeldBackend final : public ViewBackend {
 public:
  ViewStatus status() const override { return {ViewStatus::Kind::Ready, "held"}; }
  // Blocks on the thread that runs the open until release() is called, then returns a made-up view
  // in which only the tmux path and the id come from the caller.
  Result<PtyView> open_view(const std::filesystem::path& tmux, const OpenRequest& request,
                            const ChannelPtr&) const override {
    std::unique_lock lock(mutex_);
    // The wait tests release_ first, so a release() that comes before the view's thread gets here
    // isn't lost.
    released_.wait(lock, [&] { return release_; });
    if (fail_with_) return fail(*fail_with_);
    PtyView view;
    view.tmux = tmux;
    view.socket_args = {"A", "B"};
    // Gives each id its own session name, so id 1 becomes "S1" and a recorded kill can be matched
    // to its view.
    view.session = "S" + std::to_string(request.id);
    return view;
  }
  // Stays in effect: once called, later opens on this backend no longer wait and meet the same
  // outcome. The failure is set under the lock with the flag, so a woken open sees both.
  void release(std::optional<std::string> failure = std::nullopt) {
    std::lock_guard lock(mutex_);
    release_ = true;
    fail_with_ = std::move(failure);
    released_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  bool release_ = false;
  std::optional<std::string> fail_with_;
};

// Runs view threads the test can join, so it knows when each has settled.
struct JoinableThreads {
  // The jobs land in this object's vector, so it has to outlive any registry that still starts
  // threads through it.
  PtyViews::ThreadStarter starter() {
    return [this](std::function<void()> job) { threads.emplace_back(std::move(job)); };
  }
  void join() {
    for (auto& thread : threads) thread.join();
    // Joining a thread twice throws, so joined threads are dropped; the destructor can then call
    // join() again after a test has.
    threads.clear();
  }
  ~JoinableThreads() { join(); }
  std::vector<std::thread> threads;
};

// Members are destroyed in reverse order: the threads are joined before the recording tmux takes
// its directory off PATH. A test that opens a view must release the backend, or that join never
// returns.
struct Registry : ::testing::Test {
  RecordingTmux tmux;
  JoinableThreads threads;
  std::shared_ptr<HeldBackend> backend = std::make_shared<HeldBackend>();
  std::shared_ptr<PtyViews> views = std::make_shared<PtyViews>(backend, threads.starter());
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

  std::uint32_t open() { return *views->open(std::nullopt, "agent", 80, 24, channel); }
  // The arguments expected when a view is let go: the held backend's socket arguments, then the
  // session with "=", which makes tmux match the name exactly.
  std::vector<std::string> kill_of(const std::string& session) {
    return {"-u", "A", "B", "kill-session", "-t", "=" + session};
  }
};

TEST_F(Registry, HandsOutIdsFrom1ThatAPageLoadDoesNotReset) {
  EXPECT_EQ(open(), 1u);
  views->close_all();
  EXPECT_EQ(open(), 2u);
  backend->release();
}

TEST_F(Registry, StoresAnOpenedViewAndSendsOpenFirst) {
  auto id = open();
  EXPECT_TRUE(views->is_pending(id));
  backend->release();
  // Storing the view and sending its event happen on the view's thread, so the results are read
  // only after the join.
  threads.join();
  EXPECT_FALSE(views->is_pending(id));
  EXPECT_EQ(views->open_count(), 1u);
  EXPECT_EQ(channel->events(), (std::vector<Json>{Json{{"kind", "open"}}}));
  EXPECT_TRUE(tmux.runs().empty());

  views->close(id);
  EXPECT_EQ(views->open_count(), 0u);
  EXPECT_EQ(tmux.runs(), std::vector<std::vector<std::string>>{kill_of("S1")});
  views->close(id);  // twice, and an id never handed out: nothing more runs
  views->close(99);
  EXPECT_EQ(tmux.runs().size(), 1u);
}

// The id is closed while the backend still holds the open, so the finished view arrives for an id
// no longer pending: its session is killed and no "open" is sent.
TEST_F(Registry, RefusesAViewClosedWhileOpeningAndKillsItsSessionWithoutAnEvent) {
  auto id = open();
  views->close(id);
  EXPECT_FALSE(views->is_pending(id));
  backend->release();
  threads.join();
  EXPECT_EQ(views->open_count(), 0u);
  EXPECT_TRUE(channel->events().empty());
  EXPECT_EQ(tmux.runs(), std::vector<std::vector<std::string>>{kill_of("S1")});
}

TEST_F(Registry, RefusesAViewWhosePageReloadedWhileItOpened) {
  auto first = open();
  backend->release();
  threads.join();
  // The first backend stays released, so a fresh one is needed to hold the second open across
  // close_all().
  backend = std::make_shared<HeldBackend>();
  views = std::make_shared<PtyViews>(backend, threads.starter());
  auto opening = open();
  views->close_all();
  EXPECT_EQ(views->generation(), 1u);
  backend->release();
  threads.join();
  EXPECT_EQ(views->open_count(), 0u);
  EXPECT_FALSE(views->is_pending(opening));
  EXPECT_EQ(channel->events().size(), 1u);  // only the first view's open
  (void)first;
}

TEST_F(Registry, PageLoadLetsEveryOpenViewGo) {
  open();
  open();
  backend->release();
  threads.join();
  ASSERT_EQ(views->open_count(), 2u);
  views->close_all();
  EXPECT_EQ(views->open_count(), 0u);
  auto runs = tmux.runs();
  // The order in which the views are let go isn't part of the check.
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{kill_of("S1"), kill_of("S2")}));
}

// Unlike a view that opens too late, a failure is still reported after the close; no session was
// made, so no kill runs.
TEST_F(Registry, AFailedOpenSendsOnlyTheErrorEvenAfterAClose) {
  auto id = open();
  views->close(id);
  backend->release("there's no pane agent to show");
  threads.join();
  EXPECT_EQ(channel->events(),
            (std::vector<Json>{Json{{"kind", "error"}, {"message", "there's no pane agent to show"}}}));
  EXPECT_TRUE(tmux.runs().empty());
}

TEST_F(Registry, UnknownIdsDoNothing) {
  views->write(42, "x");
  views->resize(42, 0, 0);
  EXPECT_TRUE(views->focus(42));
  views->close(42);
  views->close_all();
  // The generation moves on at a page load even when no view was open.
  EXPECT_EQ(views->generation(), 1u);
  EXPECT_TRUE(tmux.runs().empty());
}

TEST(RegistryThreads, AViewWhoseThreadCantStartIsForgottenAndTheCallRejected) {
  auto views = std::make_shared<PtyViews>(std::make_shared<HeldBackend>(), [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  auto channel = std::make_shared<RecordingChannel>();
  auto answer = views->open(std::nullopt, "agent", 80, 24, channel);
  ASSERT_FALSE(answer);
  // Only the prefix is compared, because the system's own error text follows it.
  EXPECT_TRUE(answer.error().starts_with("couldn't start the view's thread: ")) << answer.error();
  EXPECT_FALSE(views->is_pending(1));
  EXPECT_TRUE(channel->events().empty());
}

TEST(WindowsBuild, OpensNothingAndRunsNoTmux) {
  RecordingTmux tmux;
  auto views = std::make_shared<PtyViews>(windows_backend());
  auto channel = std::make_shared<RecordingChannel>();
  auto id = views->open(std::nullopt, "agent", 80, 24, channel);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);
  ASSERT_TRUE(saw(channel->wait_for_kind("error")));
  EXPECT_EQ(
      channel->events(),
      (std::vector<Json>{Json{
          {"kind", "error"},
          {"message", "the pty view is macOS and Linux only for now (Windows: the engine's WSL bridge)"}}}));
  // Nothing joins the view's thread here, so this holds only if the id is dropped before the error
  // event goes out.
  EXPECT_FALSE(views->is_pending(*id));
  EXPECT_EQ(views->open_count(), 0u);
  EXPECT_EQ(to_json(views->status()).dump(),
            R"({"kind":"unusable","message":"Sessions can't be shown in the app on Windows yet."})");
  views->close(*id);
  EXPECT_TRUE(tmux.runs().empty());
}

// The view is let go at the end of the inner scope, where its tmux can't be started; getting past
// that without a crash or an exception is the whole check.
TEST(LettingGo, AViewWhoseTmuxIsGoneIsReleasedQuietly) {
  PtyView view;
  view.tmux = "/nonexistent/tmux";
  view.session = "S";
  { auto gone = std::move(view); }
  SUCCEED();
}

}  // namespace
}  // namespace vostrel::pty_view
