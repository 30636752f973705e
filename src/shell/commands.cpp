/*
 * Holds the table of commands the page can call and runs each call against it. invoke_handler
 * finds the row by name; a body that answers by itself starts on the calling thread, another runs
 * there at once if marked Main, and the rest go to the blocking pool. A body decodes its arguments
 * through CommandArgs, then works on the app or the shared states, and its result or first
 * decoding error becomes the reply. Exceptions from a body are turned into error replies. The
 * table is built once and not changed afterwards, so pointers and spans into it stay valid.
 */
#include "shell/commands.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fmt/format.h>
#include <functional>
#include <utility>

#include "setup/cli_link.hpp"
#include "setup/probe.hpp"
#include "shell/args.hpp"
#include "shell/shell_commands.hpp"
#include "shell/tray.hpp"

namespace vostrel::shell {
namespace {

// Holds references only, and `args` lives on the stack of the function that runs the body. A
// callback that fires after the body has returned must not use it.
struct Invocation {
  App& app;
  const ManagedStates& states;
  const CommandArgs& args;
};

using Body = std::function<Result<Json>(const Invocation&)>;
using Reply = std::function<void(Result<Json>)>;
// A body that answers through `reply`, once, possibly after it has returned.
using AnsweringBody = std::function<void(const Invocation&, Reply)>;

// A row sets one of the two bodies. Where `body` is nullptr, `answering_body` has to be set, since
// invoke_handler tests that one first and would otherwise call an empty function.
struct Command {
  CommandInfo info;
  Body body;
  AnsweringBody answering_body = nullptr;
};

// Turns a decoding failure into the call's answer before the body runs.
#define VOSTREL_TRY(name, expr)                        \
  auto name = (expr);                                  \
  if (!name) return std::unexpected(name.error())

// Success without a value reaches the page as JSON null.
Result<Json> null_or(Result<void> outcome) {
  if (!outcome) return fail(outcome.error());
  return Json(nullptr);
}

// Built on the first call, which C++ makes thread-safe for a function's static. Rows may stand in
// any order because lookup is by name, but two rows with one name would leave the second
// unreachable.
const std::vector<Command>& commands() {
  using enum Runs;
  static const std::vector<Command> table = {
      {{"open_url", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(url, c.args.text("url"));
         return null_or(open_url(*url));
       }},
      {{"about_read", Main}, [](const Invocation& c) -> Result<Json> { return about_read(c.app); }},
      {{"set_inbox_count", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(count, c.args.u32("count"));
         return null_or(set_inbox_count(c.app, *count));
       }},
      {{"app_restart", Main},
       [](const Invocation& c) -> Result<Json> {
         c.app.restart();
         // Reaching this is undefined behaviour, so the row depends on restart() not returning.
         std::unreachable();
       }},
      {{"install_cli", Main},
       [](const Invocation& c) -> Result<Json> {
         // Both keys may be missing or null; install_cli then receives empty optionals and decides
         // what they mean.
         VOSTREL_TRY(dir, c.args.optional_text("dir"));
         VOSTREL_TRY(replace, c.args.optional_bool("replace"));
         VOSTREL_TRY(link, setup::install_cli(*dir, *replace));
         return setup::to_json(*link);
       }},
      {{"setup_detect", Task}, [](const Invocation&) { return setup::setup_detect(); }},
      {{"setup_install_start", Task},
       [](const Invocation& c) { return null_or(setup::setup_install_start(*c.states.installer)); }},
      {{"setup_install_attach", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(channel, c.args.channel("channel"));
         return null_or(c.states.installer->attach(*channel));
       }},
      {{"setup_install_write", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(data, c.args.text("data"));
         return null_or(c.states.installer->write(*data));
       }},
      {{"setup_install_resize", Main},
       [](const Invocation& c) -> Result<Json> {
         // Sizes must fit 16 bits: 70000 columns are refused here, before the installer is asked.
         VOSTREL_TRY(cols, c.args.u16("cols"));
         VOSTREL_TRY(rows, c.args.u16("rows"));
         return null_or(c.states.installer->resize(*cols, *rows));
       }},
      {{"pty_view_status", Task},
       [](const Invocation& c) -> Result<Json> { return pty_view::to_json(c.states.views->status()); }},
      {{"pty_view_open", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(server, c.args.optional_text("server"));
         VOSTREL_TRY(target, c.args.text("target"));
         VOSTREL_TRY(cols, c.args.u16("cols"));
         VOSTREL_TRY(rows, c.args.u16("rows"));
         // The arguments are all decoded before open, so a bad one fails the call without leaving
         // a view behind.
         VOSTREL_TRY(channel, c.args.channel("channel"));
         // The main loop reads the view: a keystroke's echo then wakes only the thread that hands it on.
         VOSTREL_TRY(id, c.states.views->open(*server, *target, *cols, *rows, *channel, &c.app));
         return Json(*id);
       }},
      {{"pty_view_write", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(id, c.args.u32("id"));
         VOSTREL_TRY(data, c.args.text("data"));
         // The null answer carries no outcome of the write; focus below does pass its outcome on.
         c.states.views->write(*id, *data);
         return Json(nullptr);
       }},
      {{"pty_view_resize", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(id, c.args.u32("id"));
         VOSTREL_TRY(cols, c.args.u16("cols"));
         VOSTREL_TRY(rows, c.args.u16("rows"));
         c.states.views->resize(*id, *cols, *rows);
         return Json(nullptr);
       }},
      {{"pty_view_focus", Task},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(id, c.args.u32("id"));
         return null_or(c.states.views->focus(*id));
       }},
      {{"pty_view_close", Task},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(id, c.args.u32("id"));
         c.states.views->close(*id);
         return Json(nullptr);
       }},
      {{"pty_view_copy", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(text, c.args.text("text"));
         // The check comes first so that refused text doesn't replace what the clipboard holds.
         if (auto refusal = pty_view::copy_refusal(*text)) return fail(*refusal);
         return null_or(c.app.clipboard_write(*text));
       }},
      {{"pty_view_paste", Main},
       nullptr,
       // The clipboard's owner answers later: a synchronous read would spin a nested main loop.
       [](const Invocation& c, Reply reply) {
         // The reply is moved into the callback because the answer can come after this body has
         // returned. Nothing from `c` is captured, as it would be gone by then.
         c.app.clipboard_read([reply = std::move(reply)](Result<std::string> text) {
           if (text)
             reply(Json(std::move(*text)));
           else
             reply(fail(text.error()));
         });
       }},
      {{"daemon_connect", Task},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(version, c.states.engine->connect());
         return daemon::to_json(*version);
       }},
      {{"daemon_request", Task},
       nullptr,
       // The exchange waits on the main loop: no thread hand-off on the way there or back.
       [](const Invocation& c, Reply reply) {
         // VOSTREL_TRY returns an error value, which a void body can't do, so failures are sent
         // through reply by hand. With several bad arguments the page hears of method first, then
         // path, then body.
         auto method = c.args.text("method");
         auto path = c.args.text("path");
         auto body = c.args.optional_text("body");
         if (!method) return reply(fail(method.error()));
         if (!path) return reply(fail(path.error()));
         if (!body) return reply(fail(body.error()));
         c.states.engine->request_on(c.app, *method, *path, std::move(*body),
                                     [reply = std::move(reply)](Result<daemon::DaemonAnswer> answer) {
                                       if (answer)
                                         reply(daemon::to_json(*answer));
                                       else
                                         reply(fail(answer.error()));
                                     });
       }},
      {{"daemon_stream_open", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(path, c.args.text("path"));
         VOSTREL_TRY(channel, c.args.channel("channel"));
         // The id goes back to the page, which names the stream by it in daemon_stream_send and
         // daemon_stream_close.
         VOSTREL_TRY(id, c.states.engine->stream_open(*path, *channel));
         return Json(*id);
       }},
      {{"daemon_stream_send", Task},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(id, c.args.u32("id"));
         VOSTREL_TRY(data, c.args.text("data"));
         return null_or(c.states.engine->stream_send(*id, *data));
       }},
      {{"daemon_stream_close", Main},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(id, c.args.u32("id"));
         c.states.engine->stream_close(*id);
         return Json(nullptr);
       }},
      {{"app_update_status", Main},
       [](const Invocation& c) -> Result<Json> {
         return updates::app_update_status(c.app, c.states.update_states());
       }},
      {{"app_update_dismiss", Main},
       [](const Invocation& c) -> Result<Json> {
         updates::app_update_dismiss(c.app, c.states.update_states());
         return Json(nullptr);
       }},
      {{"app_update_check", Task},
       [](const Invocation& c) { return updates::app_update_check(c.app, c.states.update_states()); }},
      {{"app_update_install", Task},
       [](const Invocation& c) { return updates::app_update_install(c.app, c.states.update_states()); }},
      {{"app_stable_check", Task},
       [](const Invocation& c) { return updates::app_stable_check(c.app, c.states.update_states()); }},
      {{"app_return_to_stable", Task},
       [](const Invocation& c) -> Result<Json> {
         // Both arguments are decoded first, so a missing onProgress channel ends the call before
         // the update code is reached.
         VOSTREL_TRY(version, c.args.text("version"));
         VOSTREL_TRY(progress, c.args.channel("onProgress"));
         return updates::app_return_to_stable(c.app, c.states.update_states(), *version, *progress);
       }},
      {{"app_release_build_install", Task},
       [](const Invocation& c) -> Result<Json> {
         VOSTREL_TRY(progress, c.args.channel("onProgress"));
         return updates::app_release_build_install(c.app, c.states.update_states(), *progress);
       }},
  };
  return table;
}

#undef VOSTREL_TRY

// Matches the whole name, case included. The pointer leads into the static table, so a task may
// hold it after this call has ended.
const Command* find_command(std::string_view name) {
  const auto& table = commands();
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.info.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// A body that throws rejects its call; it never takes the process down.
Result<Json> run_body(const Command& command, App& app, const ManagedStates& states, const PageCall& call) {
  try {
    // The decoder reads call.args in place, so `call` has to stay alive until the body returns.
    CommandArgs args(command.info.name, call.args, call.channel);
    return command.body(Invocation{app, states, args});
  } catch (const std::exception& error) {
    return fail(fmt::format("command {} failed: {}", command.info.name, error.what()));
  } catch (...) {
    // Something thrown that isn't a std::exception has no message to pass on, so the reply names
    // just the command.
    return fail(fmt::format("command {} failed", command.info.name));
  }
}

// A body that answers by itself is answered once: by it, or here when it throws before it answered.
void run_answering_body(const Command& command, App& app, const ManagedStates& states, const PageCall& call) {
  // The flag is shared because each copy of `once` must see the same one, and atomic because an
  // answer may come from another thread. exchange returns the old value: the first caller gets
  // false and replies, later ones get true and are dropped.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply once = [answered, reply = call.reply](Result<Json> answer) {
    if (!answered->exchange(true)) reply(std::move(answer));
  };
  try {
    CommandArgs args(command.info.name, call.args, call.channel);
    // `args` ends with this block, so the body has to decode what it needs before returning. Its
    // copy of `once` keeps the reply alive for a later answer.
    command.answering_body(Invocation{app, states, args}, once);
  } catch (const std::exception& error) {
    // If the body had already answered before it threw, this reply is dropped.
    once(fail(fmt::format("command {} failed: {}", command.info.name, error.what())));
  } catch (...) {
    once(fail(fmt::format("command {} failed", command.info.name)));
  }
}

}  // namespace

std::span<const CommandInfo> command_table() {
  // The rows are copied once into a static vector, because the span returned below doesn't own its
  // elements and needs storage that lasts.
  static const std::vector<CommandInfo> infos = [] {
    std::vector<CommandInfo> out;
    for (const auto& command : commands()) out.push_back(command.info);
    return out;
  }();
  return infos;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool invoke_handler(App& app, const ManagedStates& states, PageCall call) {
  const Command* command = find_command(call.cmd);
  // The reply hasn't been used at this point, so answering the unknown name is left to the caller.
  if (!command) return false;
  // Tested before `runs`, so daemon_request starts on the calling thread although its row says
  // Task.
  if (command->answering_body) {
    run_answering_body(*command, app, states, call);
    return true;
  }
  if (command->info.runs == Runs::Main) {
    auto answer = run_body(*command, app, states, call);
    // The page has its answer before invoke_handler returns, and a slow Main body holds up the
    // calling thread for as long as it runs.
    call.reply(std::move(answer));
    return true;
  }
  // Tasks share the states by handle, so the copies below keep them alive however long the task runs.
  app.spawn_blocking([command, &app, states, call = std::move(call)] {
    // Runs on the pool, so the reply is made from there as well. The call was moved into the task,
    // which keeps its arguments alive for the decoder; `app` is held by reference and has to
    // outlive the task.
    call.reply(run_body(*command, app, states, call));
  });
  return true;
}

}  // namespace vostrel::shell
