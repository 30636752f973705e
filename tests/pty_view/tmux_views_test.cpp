// Terminal views against real tmux on a private server: open, output, input, resize, focus, close, the
// page load, targets naming no pane, and page text refused before tmux sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include "platform/paths.hpp"
#include "pty_view/pty_views.hpp"
#include "support.hpp"
#include "support/must_run.hpp"

namespace vostrel::pty_view {
namespace {

using testing_support::RecordingChannel;
using testing_support::saw;
using testing_support::TmuxServer;
using testing_support::wait_for_output;

// Every case twice: the view's terminal read by its own thread, and by a main loop as in the app.
struct RealTmux : ::testing::TestWithParam<bool> {
  void SetUp() override {
    if (!find_on_path("tmux")) VOSTREL_CANT_RUN_HERE("tmux isn't installed");
    auto made = server.run({"new-session", "-d", "-s", "agent", "-x", "80", "-y", "24", "sh"});
    ASSERT_EQ(made.exit_code, 0) << made.stderr_bytes;
  }
  std::uint32_t open(const std::string& target, const std::shared_ptr<RecordingChannel>& channel,
                     std::uint16_t cols = 80, std::uint16_t rows = 24) {
    auto id = views->open(server.name, target, cols, rows, channel, reader());
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  std::uint32_t open_live(const std::string& target, const std::shared_ptr<RecordingChannel>& channel) {
    auto id = open(target, channel);
    EXPECT_TRUE(saw(channel->wait_for_kind("open"))) << channel->events().size();
    return id;
  }
  std::string view_session(std::uint32_t id) { return views->find_view(id)->session; }
  MainLoop* reader() { return GetParam() ? &loop : nullptr; }

  testing_support::LoopThread loop;  // outlives the views it reads
  TmuxServer server;
  std::shared_ptr<PtyViews> views = std::make_shared<PtyViews>();
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

TEST_P(RealTmux, StatusIsReadyWithTheTmuxProgram) {
  auto status = views->status();
  EXPECT_EQ(status.kind, ViewStatus::Kind::Ready);
  EXPECT_EQ(status.text, "tmux");  // the program, as tmux_program gives it; no version
}

TEST_P(RealTmux, OpensWithOpenFirstThenShowsWhatThePanePrintsAndTakesInput) {
  auto id = open_live("agent", channel);
  EXPECT_EQ(channel->events().front(), (Json{{"kind", "open"}}));
  auto session = view_session(id);
  EXPECT_TRUE(server.has_session(session));
  EXPECT_EQ(server.query({"display-message", "-p", "-t", "=" + session + ":", "#{session_group} #{status}"}),
            "agent off");

  views->write(id, "echo marker$((6*7))\r");
  EXPECT_TRUE(wait_for_output(*channel, "marker42"));
  EXPECT_TRUE(server.wait_for_query({"capture-pane", "-p", "-t", "=agent:"}, "\nmarker42\n", true));
}

TEST_P(RealTmux, ResizeReachesThePane) {
  auto id = open_live("agent", channel);
  views->resize(id, 50, 15);
  EXPECT_TRUE(server.wait_for_query(
      {"display-message", "-p", "-t", "=agent:", "#{pane_width}x#{pane_height}"}, "50x15"));
  views->resize(id, 0, 5000);  // clamped, never a zero-sized terminal
  EXPECT_TRUE(server.wait_for_query({"display-message", "-p", "-t", "=agent:", "#{pane_width}"}, "1"));
}

TEST_P(RealTmux, ShowsTheTargetPaneOfASplitWindowWithACrop) {
  ASSERT_EQ(server.run({"split-window", "-h", "-t", "=agent:", "sh"}).exit_code, 0);
  auto left = server.query({"display-message", "-p", "-t", "=agent:0.0", "#{pane_id}"});
  ASSERT_EQ(server.run({"select-pane", "-t", "=agent:0.1"}).exit_code, 0);
  auto id = open_live("agent:0.0", channel);
  ASSERT_TRUE(saw(channel->wait_for_kind("crop")));
  auto events = channel->events();
  EXPECT_EQ(events[0], (Json{{"kind", "open"}}));
  auto crop = *std::find_if(events.begin(), events.end(), [](const Json& e) { return e["kind"] == "crop"; });
  auto window = std::stoi(server.query({"display-message", "-p", "-t", left, "#{window_width}"}));
  auto width = std::stoi(server.query({"display-message", "-p", "-t", left, "#{pane_width}"}));
  EXPECT_EQ(window, 80);  // the view's size lays the window out
  EXPECT_EQ(crop, (Json{{"kind", "crop"}, {"cols", window - width}, {"left", 0}, {"width", width}}));
  // Input goes to the target pane: it is the active one now.
  EXPECT_EQ(server.query({"display-message", "-p", "-t", "=agent:", "#{pane_id}"}), left);
  views->write(id, "echo left$((1+1))\r");
  EXPECT_TRUE(server.wait_for_query({"capture-pane", "-p", "-t", left}, "\nleft2\n", true));

  // A wider view lays the window out again: the crop follows the pane.
  views->resize(id, 120, 30);
  ASSERT_TRUE(server.wait_for_query({"display-message", "-p", "-t", left, "#{window_width}"}, "120"));
  auto wide = std::stoi(server.query({"display-message", "-p", "-t", left, "#{pane_width}"}));
  Json followed{{"kind", "crop"}, {"cols", 120 - wide}, {"left", 0}, {"width", wide}};
  auto last_crop = [](const std::vector<Json>& seen) {
    auto found = std::find_if(seen.rbegin(), seen.rend(), [](const Json& e) { return e["kind"] == "crop"; });
    return found == seen.rend() ? Json() : *found;
  };
  EXPECT_TRUE(channel->wait_until([&](const std::vector<Json>& seen) { return last_crop(seen) == followed; }))
      << last_crop(channel->events()).dump() << " " << followed.dump();
}

TEST_P(RealTmux, FocusGivesTheClientItsViewSessionBack) {
  auto id = open_live("agent", channel);
  auto session = view_session(id);
  auto first = views->focus(id);  // learns the client's terminal while it shows the view session
  ASSERT_TRUE(first) << first.error();
  auto tty = server.query({"list-clients", "-F", "#{client_tty}"});
  EXPECT_EQ(views->find_view(id)->client_tty->get(), tty);

  ASSERT_EQ(server.run({"switch-client", "-c", tty, "-t", "=agent"}).exit_code, 0);
  ASSERT_EQ(server.query({"list-clients", "-F", "#{client_session}"}), "agent");
  auto again = views->focus(id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server.query({"list-clients", "-F", "#{client_session}"}), session);
}

TEST_P(RealTmux, FocusOfAClientThatLeftItsSessionBeforeItWasLearnedFails) {
  auto id = open_live("agent", channel);
  auto pid = std::to_string(views->find_view(id)->client_pid);
  ASSERT_TRUE(server.wait_for_query({"list-clients", "-F", "#{client_pid}"}, pid));
  auto tty = server.query({"list-clients", "-F", "#{client_tty}"});
  ASSERT_EQ(server.run({"switch-client", "-c", tty, "-t", "=agent"}).exit_code, 0);
  auto focused = views->focus(id);
  ASSERT_FALSE(focused);
  EXPECT_EQ(focused.error(), "the view's client isn't attached: ");
  EXPECT_EQ(views->find_view(id)->client_tty->get(), std::nullopt);
}

TEST_P(RealTmux, CloseKillsTheViewSessionAndLeavesTheTarget) {
  auto id = open_live("agent", channel);
  auto session = view_session(id);
  views->close(id);
  EXPECT_FALSE(server.has_session(session));
  EXPECT_TRUE(server.has_session("agent"));
  EXPECT_EQ(views->open_count(), 0u);
}

TEST_P(RealTmux, PageLoadClosesEveryView) {
  auto other = std::make_shared<RecordingChannel>();
  auto first = open_live("agent", channel);
  auto second = open_live("agent", other);
  auto sessions = {view_session(first), view_session(second)};
  views->close_all();
  for (const auto& session : sessions) EXPECT_FALSE(server.has_session(session)) << session;
  EXPECT_TRUE(server.has_session("agent"));
  views->write(first, "echo gone\r");  // a closed view takes no input
  EXPECT_EQ(views->find_view(first), std::nullopt);
}

TEST_P(RealTmux, APageLoadWhileOpeningRefusesTheViewWithoutAnyEvent) {
  auto id = open("agent", channel);
  views->close_all();
  // The refused view's session is killed by its thread; once no view session is left it has settled.
  EXPECT_TRUE(server.wait_for_query({"list-sessions", "-F", "#{session_name}"}, "agent"));
  EXPECT_TRUE(channel->events().empty());
  EXPECT_FALSE(views->is_pending(id));
  EXPECT_EQ(views->open_count(), 0u);
}

TEST_P(RealTmux, ATargetNamingNoPaneIsAnError) {
  ASSERT_EQ(server.run({"split-window", "-h", "-t", "=agent:", "sh"}).exit_code, 0);
  struct Case {
    std::string target, message;
  };
  const Case cases[] = {
      {"agent:9", "there's no pane \"agent:9\" to show: can't find window: 9"},
      {"agent:0.5", "there's no pane \"agent:0.5\" to show: can't find pane: 5"},
      {"nosuch", "there's no pane \"nosuch\" to show: can't find window: nosuch"},
      {"%99", "there's no pane \"%99\" to show: can't find pane: %99"},
      {"x;kill-server", "there's no pane \"x;kill-server\" to show: can't find window: x;kill-server"},
  };
  for (const auto& c : cases) {
    auto events = std::make_shared<RecordingChannel>();
    open(c.target, events);
    ASSERT_TRUE(saw(events->wait_for_kind("error"))) << c.target;
    EXPECT_EQ(events->events(), (std::vector<Json>{Json{{"kind", "error"}, {"message", c.message}}}));
  }
  EXPECT_EQ(server.query({"list-sessions", "-F", "#{session_name}"}), "agent");
}

TEST_P(RealTmux, PageTextTmuxWouldRunIsRefusedBeforeTmuxSeesIt) {
  struct Case {
    std::optional<std::string> server;
    std::string target;
  };
  const Case cases[] = {
      {server.name, "agent ;"},
      {server.name, "agent\\;"},
      {server.name, ""},
      {server.name, "agent\n"},
      {"", "agent"},
      {server.name + ";", "agent"},
  };
  for (const auto& c : cases) {
    auto events = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(views->open(c.server, c.target, 80, 24, events, reader()));
    ASSERT_TRUE(saw(events->wait_for_kind("error"))) << c.target;
    auto message = events->events().at(0)["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("the pane's ")) << message;
  }
  EXPECT_EQ(server.query({"list-sessions", "-F", "#{session_name}"}), "agent");
}

TEST_P(RealTmux, AnEndedViewSessionEndsTheViewWithItsExitCode) {
  auto id = open_live("agent", channel);
  ASSERT_EQ(server.run({"kill-session", "-t", "=" + view_session(id)}).exit_code, 0);
  ASSERT_TRUE(saw(channel->wait_for_kind("exit")));
  EXPECT_EQ(channel->events().back(), (Json{{"kind", "exit"}, {"code", 0}}));
}

TEST_P(RealTmux, AViewEndsWithItsWindowInsteadOfShowingAnother) {
  ASSERT_EQ(server.run({"new-window", "-d", "-t", "=agent:", "sh"}).exit_code, 0);
  auto id = open_live("agent:0", channel);
  auto session = view_session(id);
  ASSERT_EQ(server.run({"kill-pane", "-t", "=agent:0.0"}).exit_code, 0);
  ASSERT_TRUE(saw(channel->wait_for_kind("exit")));
  EXPECT_FALSE(server.has_session(session));
  EXPECT_TRUE(server.has_session("agent"));
}

// The target pane of a split window goes while its window stays: the view ends rather than showing the
// pane that takes its place.
TEST_P(RealTmux, AViewEndsWithItsPaneWhenTheWindowKeepsOthers) {
  struct Case {
    const char* how;
    std::function<void(TmuxServer&, const std::string& pane)> end;
  };
  const std::vector<Case> cases{
      {"its process exits",
       [](TmuxServer& s, const std::string& pane) {
         s.run({"send-keys", "-t", pane, "exit", "Enter"});
       }},
      {"it is killed",
       [](TmuxServer& s, const std::string& pane) {
         s.run({"kill-pane", "-t", pane});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(server.run({"split-window", "-h", "-t", "=agent:", "sh"}).exit_code, 0);
    auto pane = server.query({"display-message", "-p", "-t", "=agent:0.0", "#{pane_id}"});
    auto events = std::make_shared<RecordingChannel>();
    auto id = open_live(pane, events);
    auto session = view_session(id);
    c.end(server, pane);
    ASSERT_TRUE(saw(events->wait_for_kind("exit")));
    EXPECT_EQ(events->events().back()["kind"], "exit");
    EXPECT_FALSE(server.has_session(session));
    EXPECT_EQ(server.query({"list-panes", "-t", "=agent:", "-F", "#{pane_id}"}).find(pane),
              std::string::npos);
    views->close(id);
  }
}

TEST_P(RealTmux, ARespawnedPaneKeepsItsViewUntilItsNewProcessEnds) {
  ASSERT_EQ(server.run({"split-window", "-h", "-t", "=agent:", "sh"}).exit_code, 0);
  auto pane = server.query({"display-message", "-p", "-t", "=agent:0.0", "#{pane_id}"});
  auto id = open_live(pane, channel);
  ASSERT_EQ(server.run({"respawn-pane", "-k", "-t", pane, "sh"}).exit_code, 0);
  views->write(id, "echo again$((2*3))\r");  // still a live view of the same pane
  ASSERT_TRUE(wait_for_output(*channel, "again6"));
  views->write(id, "exit\r");
  ASSERT_TRUE(saw(channel->wait_for_kind("exit")));  // the new process is watched too
  EXPECT_EQ(channel->events().back()["kind"], "exit");
}

// A page that takes nothing: the view holds at most its window of output (plus one read) out, and once
// the page takes what it was given the rest of the screen arrives, to the pane's last line.
class SlowPage final : public Channel {
 public:
  std::uint32_t id() const override { return 1; }
  void send(Json event) override {
    send_then(std::move(event), [] {});
  }
  void send_then(Json event, std::function<void()> taken) override {
    std::lock_guard lock(mutex_);
    if (event["kind"] == "data") {
      auto bytes = testing_support::base64_decode(event["data"].get<std::string>());
      out_ += bytes.size();
      most_out_ = std::max(most_out_, out_);
      tail_ += bytes;
      if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 4096);
      if (taking_) {
        out_ -= bytes.size();
        taken();
      } else {
        held_.push_back({bytes.size(), std::move(taken)});
      }
    }
    changed_.notify_all();
  }
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), done);
  }
  // From now on everything is taken, what is held first.
  void take_all() {
    std::vector<std::pair<std::size_t, std::function<void()>>> held;
    {
      std::lock_guard lock(mutex_);
      taking_ = true;
      held.swap(held_);
      for (auto& [size, taken] : held) out_ -= size;
    }
    for (auto& [size, taken] : held) taken();
  }
  std::size_t out_ = 0, most_out_ = 0;
  std::string tail_;
  std::mutex mutex_;

 private:
  std::condition_variable changed_;
  bool taking_ = false;
  std::vector<std::pair<std::size_t, std::function<void()>>> held_;
};

TEST_P(RealTmux, OutputToASlowPageIsBoundedAndTheScreenCatchesUp) {
  auto page = std::make_shared<SlowPage>();
  auto id = views->open(server.name, "agent", 200, 60, page, reader());
  ASSERT_TRUE(id);
  ASSERT_TRUE(page->wait([&] { return page->out_ > 0; }));  // attached
  // Lines that differ, so every frame tmux draws is new, for as long as the test needs.
  views->write(*id, "seq 1 1000000000 | sed 's/$/ abcdefghijklmnopqrstuvwxyz/'\r");
  ASSERT_TRUE(page->wait([&] { return page->out_ >= kOutputWindow; }));
  page->take_all();
  views->write(*id, "\x03");
  views->write(*id, "echo FIN$((40+2))\r");
  ASSERT_TRUE(page->wait([&] { return page->tail_.find("FIN42") != std::string::npos; }));
  std::lock_guard lock(page->mutex_);
  EXPECT_LT(page->most_out_, kOutputWindow + 256 * 1024);
}

TEST_P(RealTmux, TheClientHoldsNoDescriptorOfTheApp) {
  // A pipe made without close-on-exec, as a library might: the view's client must not keep it open.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  open_live("agent", channel);
  ::close(ends[1]);
  pollfd read_end{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&read_end, 1, 10000), 1);
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);  // end of file: nobody else holds the write end
  ::close(ends[0]);
}

// A stale view session left by an app instance that is gone is swept before the first view of its server
// opens; every other session stays.
TEST_P(RealTmux, TheFirstViewOfAServerSweepsTheSessionsOfInstancesThatAreGone) {
  auto ended = start_process(ProcessSpec{.program = "true"});
  ASSERT_TRUE(ended);
  const int dead = ended->pid();
  ASSERT_TRUE(ended->wait());
  // A running instance of this app: a program of our executable's name (a copy of sleep will do).
  auto copy =
      std::filesystem::temp_directory_path() / ("vostrel-instance-" + std::to_string(current_process_id()));
  std::filesystem::create_directories(copy);
  auto instance_program = copy / executable_path().filename();
  std::filesystem::copy_file(*find_on_path("sleep"), instance_program,
                             std::filesystem::copy_options::overwrite_existing);
  auto instance = start_process(ProcessSpec{.program = instance_program.string(), .args = {"30"}});
  ASSERT_TRUE(instance);
  // An instance whose program file an update has replaced since it started: still running.
  std::filesystem::create_directories(copy / "replaced");
  auto replaced_program = copy / "replaced" / executable_path().filename();
  std::filesystem::copy_file(instance_program, replaced_program);
  auto replaced = start_process(ProcessSpec{.program = replaced_program.string(), .args = {"30"}});
  ASSERT_TRUE(replaced);
  std::filesystem::remove(replaced_program);
  std::filesystem::copy_file(instance_program, replaced_program);
  ASSERT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(replaced->pid()) + "/exe"),
            replaced_program.string() + " (deleted)");
  auto other = start_process(ProcessSpec{.program = "sleep", .args = {"30"}});  // running, but not the app
  ASSERT_TRUE(other);
  auto name = [](int pid, int view) {
    return "vostrel-view-" + std::to_string(pid) + "-" + std::to_string(view);
  };
  const std::vector<std::string> kept{
      name(current_process_id(), 900), name(instance->pid(), 1),
      name(replaced->pid(), 1),        name(dead, 1) + "-x",
      "notes-" + name(dead, 1),        "vostrel-view-" + std::to_string(dead)};
  const std::vector<std::string> swept{name(dead, 1), name(dead, 2), name(other->pid(), 1)};
  for (const auto& session : kept)
    ASSERT_EQ(server.run({"new-session", "-d", "-s", session, "sh"}).exit_code, 0);
  for (const auto& session : swept)
    ASSERT_EQ(server.run({"new-session", "-d", "-s", session, "sh"}).exit_code, 0);

  auto id = open_live("agent", channel);
  for (const auto& session : swept) EXPECT_FALSE(server.has_session(session)) << session;
  for (const auto& session : kept) EXPECT_TRUE(server.has_session(session)) << session;
  EXPECT_TRUE(server.has_session("agent"));
  EXPECT_TRUE(server.has_session(view_session(id)));

  (void)instance->kill();
  (void)replaced->kill();
  (void)other->kill();
  std::filesystem::remove_all(copy);
}

INSTANTIATE_TEST_SUITE_P(Readers, RealTmux, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReadOnALoop" : "ReadByItsThread"; });

// A `tmux` of the test's own, first on PATH (or the only thing there).
class FakeTmux {
 public:
  explicit FakeTmux(std::optional<std::string> script) {
    dir = std::filesystem::temp_directory_path() /
          ("vostrel-fake-tmux-" + std::to_string(current_process_id()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (script) {
      std::ofstream(dir / "tmux") << *script;
      std::filesystem::permissions(dir / "tmux", std::filesystem::perms::owner_all);
    }
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + (script ? ":/usr/bin:/bin" : "")).c_str(), 1);
  }
  ~FakeTmux() {
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path program() const { return dir / "tmux"; }
  std::filesystem::path dir;
  std::string old_path;
};

TEST(TmuxStatus, IsReadyOnlyWhenTmuxAnswersItsVersion) {
  const std::string kPrefix = "Sessions can't be shown in the app: ";
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: no tmux at all
    ViewStatus::Kind kind;
    std::string text;  // a prefix when it ends with "("
  };
  const Case cases[] = {
      {"answers its version", "#!/bin/sh\necho 'tmux 3.3a'\n", ViewStatus::Kind::Ready, "tmux"},
      {"fails saying why", "#!/bin/sh\necho 'tmux: libevent is missing' >&2\nexit 1\n",
       ViewStatus::Kind::Unusable, kPrefix + "tmux -V failed (tmux: libevent is missing)."},
      {"fails silently", "#!/bin/sh\necho 'tmux 3.3a'\nexit 3\n", ViewStatus::Kind::Unusable,
       kPrefix + "tmux -V failed (exit code 3)."},
      {"is killed", "#!/bin/sh\nkill -KILL $$\n", ViewStatus::Kind::Unusable,
       kPrefix + "tmux -V failed (exit code 137)."},
      {"isn't there", std::nullopt, ViewStatus::Kind::Unusable, kPrefix + "tmux couldn't be started ("},
  };
  for (const auto& c : cases) {
    FakeTmux tmux(c.script);
    auto status = tmux_backend()->status();
    EXPECT_EQ(status.kind, c.kind) << c.name << ": " << status.text;
    if (c.text.ends_with("("))
      EXPECT_TRUE(status.text.starts_with(c.text)) << c.name << ": " << status.text;
    else
      EXPECT_EQ(status.text, c.text) << c.name;
  }
}

TEST(TmuxStatus, IsUnusableWhenTmuxNeverAnswers) {
  FakeTmux tmux("#!/bin/sh\nexec sleep 30\n");
  auto status = tmux_backend()->status();
  EXPECT_EQ(status.kind, ViewStatus::Kind::Unusable);
  EXPECT_EQ(status.text, "Sessions can't be shown in the app: tmux -V didn't finish.");
}

// The pane is found, but the view's client ends at once (its session couldn't be made): opening stops as
// soon as the client has ended, with what happened, rather than waiting out the attach limit.
TEST(AttachWait, StopsWhenTheClientHasEnded) {
  FakeTmux tmux(
      "#!/bin/sh\nshift\ncase \"$1\" in\n"
      "  list-panes) printf '$1\\t@1\\t%%1\\t1\\t0\\t80\\t80\\t1\\n%%1\\n' ;;\n"
      "  new-session) echo 'create session failed' >&2; exit 1 ;;\n"
      "esac\n");
  auto channel = std::make_shared<RecordingChannel>();
  auto opened = tmux_backend()->open_view(tmux.program(),
                                          OpenRequest{std::nullopt, "agent", 80, 24, 1, nullptr}, channel);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the view's tmux client ended before it showed the pane");
}

}  // namespace
}  // namespace vostrel::pty_view
