/*
 * Runs the app's window, a WebKit page inside GTK, and implements the App interface for the
 * commands. A page message arrives in handle_message, is checked against the committed page's
 * origin, goes to a built-in facility or the invoke hook, and is answered through `pending_`.
 * Events travel the other way through the main queue, which hands batches to deliver(). Each page
 * load raises `generation_`, which tells events for the old page from those for the new one. GTK
 * and WebKit work stays on the main thread, and other threads get there by posting. run() builds
 * the window, runs setup from the loop and calls the exit hook after it.
 */
#include "platform/gtk/host.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "platform/blocking_pool.hpp"
#include "platform/gtk/fd_watches.hpp"
#include "platform/gtk/icons.hpp"
#include "platform/gtk/page_bridge.hpp"
#include "platform/gtk/page_server.hpp"
#include "platform/gtk/sni_tray.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace vostrel {
namespace gtk {
namespace {

// The signal name in build_window ends in this same word; if the two differ, page messages reach
// no handler.
constexpr const char* kMessageHandler = "vostrel";
// Runs as the body of a function whose `batch` argument deliver() fills in. The `?.` makes it do
// nothing while the page hasn't defined its receiver.
constexpr const char* kDeliverFunction = "window.__vostrel_deliver?.(batch)";

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  // Arguments in /proc/self/cmdline each end with a NUL, and empty ones are kept: `a`, an empty
  // argument and `b` are stored as a, NUL, NUL, b, NUL and come back as three strings.
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::vector<GdkPixbuf*> load_icons() {
  std::vector<GdkPixbuf*> icons;
  for (auto png : icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons.push_back(GDK_PIXBUF(g_object_ref(pixbuf)));
    g_object_unref(loader);
  }
  return icons;
}

// Reorders pixels from GdkPixbuf's R, G, B, A bytes to the A, R, G, B the tray takes: 10, 20, 30,
// 255 becomes 255, 10, 20, 30. An icon without alpha gets an opaque channel first, so a pixel is
// four bytes wide in either case.
TrayPixmap to_tray_pixmap(GdkPixbuf* icon) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(icon) ? GDK_PIXBUF(g_object_ref(icon)) : gdk_pixbuf_add_alpha(icon, false, 0, 0, 0);
  int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  TrayPixmap pixmap{width, {}};
  pixmap.argb.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so a row starts at y times the stride, not at y times four widths.
      const guchar* p = pixels + y * stride + x * 4;
      pixmap.argb.insert(pixmap.argb.end(), {p[3], p[0], p[1], p[2]});
    }
  g_object_unref(rgba);
  return pixmap;
}

// WebKit's DMA-BUF renderer needs a GPU render node; without one (Xvfb, many VMs) the page stays blank.
void choose_renderer() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  if (access("/dev/dri/renderD128", R_OK | W_OK) != 0) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

class HostChannel;

class GtkHost final : public App {
 public:
  GtkHost(const AssetSet& assets, HostHooks hooks)
      : assets_(assets),
        hooks_(std::move(hooks)),
        arguments_(command_line()),
        queue_([this] { schedule_drain(); }, [this](std::string batch, std::function<void()> delivered) {
                 deliver(std::move(batch), std::move(delivered));
               },
               [this] { return generation_.load(); }) {}

  int run();

  void post_main(std::function<void()> job) override { queue_.post(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override { pool_.spawn(std::move(job)); }
  void watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                std::function<void(bool)> done) override;
  void emit_all(const std::string& event, const Json& payload) override {
    // An event for the window has `event` and `payload`; one from send_channel has `channel` and
    // `event`. The page tells them apart by these keys. The generation is the one current at the
    // time of the call.
    queue_.post_message(generation_.load(), Json{{"event", event}, {"payload", payload}});
  }
  bool main_window_in_view() override { return in_view_.load(); }
  void show_main_window() override;
  Result<void> create_tray_icon(TrayOptions options) override;
  TrayIcon* tray_icon(const std::string& id) override { return tray_ && tray_->id() == id ? tray_.get() : nullptr; }
  void notify(const std::string& title, const std::string& body) override;
  Result<void> clipboard_write(const std::string& text) override;
  void clipboard_read(std::function<void(Result<std::string>)> done) override;
  std::optional<std::filesystem::path> resource_dir() override { return vostrel::resource_dir(); }
  Result<std::filesystem::path> app_data_dir() override { return vostrel::app_data_dir(config::kIdentifier); }
  std::filesystem::path executable_path() override { return vostrel::executable_path(); }
  [[noreturn]] void restart() override;

  void send_channel(std::uint32_t id, std::uint64_t generation, Json event, std::function<void()> taken = {}) {
    queue_.post_message(generation, Json{{"channel", id}, {"event", std::move(event)}}, std::move(taken));
  }

 private:
  // A page call waiting for its answer. It owns a reference to the reply and one to the context;
  // answer() releases both, and run() releases those left over when the loop ends.
  struct Pending {
    WebKitScriptMessageReply* reply;
    std::string cmd;
    // The page's bridge posts JSON texts and reads texts back; a structured call gets a structured answer.
    bool as_text;
    // The call's own context makes the answer: a context of our own would be a whole second JS engine.
    JSCContext* context;
  };

  bool automation_requested() const;
  void build_window();
  void set_icons();
  void schedule_drain();
  void deliver(std::string batch, std::function<void()> delivered);
  void answer(std::uint64_t call, const Result<Json>& result);
  void page_load_started();
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void facility_call(const std::string& cmd, const Json& args, std::function<void(Result<Json>)> reply);
  void open_dialog(const Json& args, std::function<void(Result<Json>)> reply);
  template <class F>
  auto on_main_thread(F job) -> decltype(job());

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  // Only a reference is kept, so the asset set must outlive the host.
  const AssetSet& assets_;
  HostHooks hooks_;
  std::vector<std::string> arguments_;
  std::optional<PageServer> server_;
  MainQueue queue_;
  BlockingPool pool_;
  FdWatches fd_watches_;
  // Counts page loads. The main thread raises it and emit_all reads it on the caller's thread,
  // hence the atomic.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> in_view_{false};
  std::uint64_t next_call_ = 1;
  // Calls without an answer yet, by call number. Touched only on the main thread, so it needs no
  // lock.
  std::map<std::uint64_t, Pending> pending_;
  std::string committed_uri_;
  std::vector<GdkPixbuf*> icons_;
  std::unique_ptr<SniTray> tray_;
  std::mutex notify_mutex_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Remembers the generation of the page that made the call, so its events still carry the old
// number after a reload. The host is held by plain reference, which works because run_host never
// deletes it.
class HostChannel final : public Channel {
 public:
  HostChannel(GtkHost& host, std::uint32_t id, std::uint64_t generation)
      : host_(host), id_(id), generation_(generation) {}
  std::uint32_t id() const override { return id_; }
  void send(Json event) override { host_.send_channel(id_, generation_, std::move(event)); }
  void send_then(Json event, std::function<void()> taken) override {
    host_.send_channel(id_, generation_, std::move(event), std::move(taken));
  }

 private:
  GtkHost& host_;
  std::uint32_t id_;
  std::uint64_t generation_;
};

// Runs `job` on the main thread and returns its result, blocking the calling thread until then.
// Lambdas passed in may capture locals by reference for that reason. A caller on another thread
// must not hold a lock the main thread could be waiting for. An exception in the job reaches the
// caller through the future.
template <class F>
auto GtkHost::on_main_thread(F job) -> decltype(job()) {
  // On the main thread the job runs at once: posting it and waiting would block the very loop that
  // has to run it.
  if (g_main_context_is_owner(g_main_context_default())) return job();
  // std::function needs something copyable and a packaged_task can only be moved, so the posted
  // job holds it through a shared pointer.
  auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
  auto result = task->get_future();
  post_main([task] { (*task)(); });
  return result.get();
}

void GtkHost::schedule_drain() {
  // One idle source at a time: the queue itself keeps the order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkHost*>(self)->queue_.drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkHost::watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                       std::function<void(bool)> done) {
  fd_watches_.watch(fd, wait, deadline, std::move(done));
}

void GtkHost::deliver(std::string batch, std::function<void()> delivered) {
  // The view is gone once the window is destroyed. `delivered` still runs, or a sender that limits
  // what it has out would wait for good.
  if (!view_) {
    if (delivered) delivered();
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The `s` format takes the text up to its first NUL and expects valid UTF-8.
  g_variant_dict_insert(&arguments, "batch", "s", batch.c_str());
  // Senders that bound what they have out learn when the page has run the batch (or failed to).
  GAsyncReadyCallback done = nullptr;
  gpointer data = nullptr;
  if (delivered) {
    // The callback crosses the C interface as a bare pointer. The completion handler takes it back
    // into a unique_ptr, so it is freed after its one run.
    data = new std::function<void()>(std::move(delivered));
    done = [](GObject* view, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::function<void()>> delivered(static_cast<std::function<void()>*>(data));
      if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                                   nullptr))
        g_object_unref(value);
      (*delivered)();
    };
  }
  // The -1 says the script text is NUL-terminated. Without a completion handler, WebKit drops the
  // script's result and any error.
  webkit_web_view_call_async_javascript_function(view_, kDeliverFunction, -1, g_variant_dict_end(&arguments),
                                                 nullptr, nullptr, nullptr, done, data);
}

// Settles one call: sends the envelope in the form the page used, releases what Pending held and
// erases the entry. A second answer for the same call finds no entry and does nothing. Main thread
// only.
void GtkHost::answer(std::uint64_t call, const Result<Json>& result) {
  auto found = pending_.find(call);
  if (found == pending_.end()) return;  // answered already when its page went away
  std::string envelope = reply_envelope(result);
  if (found->second.as_text) {
    JSCValue* value = jsc_value_new_string(found->second.context, envelope.c_str());
    webkit_script_message_reply_return_value(found->second.reply, value);
    g_object_unref(value);
  } else if (JSCValue* value = jsc_value_new_from_json(found->second.context, envelope.c_str())) {
    webkit_script_message_reply_return_value(found->second.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(found->second.reply, "the answer couldn't be read");
  }
  webkit_script_message_reply_unref(found->second.reply);
  g_object_unref(found->second.context);
  pending_.erase(found);
}

void GtkHost::page_load_started() {
  // Raised before the old calls are answered, so whatever is sent from here on carries the new
  // page's number.
  ++generation_;
  // Calls of the page that went away answer now; their commands' late answers are dropped.
  while (!pending_.empty()) {
    auto& [call, pending] = *pending_.begin();
    // answer() erases the entry, which is what brings the loop to its end. The text is built
    // before that, while `pending` still refers to a live entry.
    answer(call, fail(fmt::format("the page reloaded before {} answered", pending.cmd)));
  }
  if (hooks_.page_load_started) hooks_.page_load_started(*this);
}

// Takes one call from the page: registers it, parses it, checks that this page may make it, then
// passes it on. The entry is made before parsing, so a malformed call can be answered through the
// same path as the others.
void GtkHost::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  std::uint64_t call = next_call_++;
  bool as_text = jsc_value_is_string(value);
  // WebKit lends both objects for the length of the signal, while the answer may come much later,
  // so each gets a reference of its own.
  pending_.emplace(call, Pending{webkit_script_message_reply_ref(reply), "", as_text,
                                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  char* json = as_text ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  auto request = json ? parse_call(json) : Result<CallRequest>(fail("malformed call: expected an object {cmd, args}"));
  g_free(json);
  if (!request) return answer(call, fail(request.error()));
  pending_[call].cmd = request->cmd;

  // The origin comes from the address WebKit committed, not from the message, so a page can't
  // claim to be the app's own. The check stands before both ways a command can go, plugin calls
  // and the invoke hook.
  auto origin = is_app_origin(committed_uri_) ? config::PageOrigin::Local : config::PageOrigin::Remote;
  if (!config::page_may_call(request->cmd, config::kMainWindow.label, origin))
    return answer(call, fail(config::refusal_text(request->cmd)));

  // Commands may reply from a worker thread. Only the call number is captured, and `pending_` is
  // looked up again on the main thread, so a reply after a reload touches no released object.
  auto reply_to_page = reply_once(request->cmd, [this, call](Result<Json> result) {
    // An answer made on the main thread (a relay's socket read) goes out in the same loop turn.
    queue_.run_or_post([this, call, result = std::move(result)] { answer(call, result); },
                       g_main_context_is_owner(g_main_context_default()));
  });
  if (request->cmd.starts_with("plugin:")) return facility_call(request->cmd, request->args, std::move(reply_to_page));

  // Read now rather than when a channel is made: a command that creates its channel after a reload
  // still gets one tied to the page that called.
  std::uint64_t generation = generation_.load();
  std::string cmd = request->cmd;
  PageCall page_call{
      .cmd = request->cmd,
      .args = std::move(request->args),
      .channel = [this, generation](std::uint32_t id) -> ChannelPtr {
        return std::make_shared<HostChannel>(*this, id, generation);
      },
      .reply = reply_to_page,
  };
  bool known = false;
  try {
    known = hooks_.invoke && hooks_.invoke(*this, std::move(page_call));
  } catch (const std::exception& error) {
    return reply_to_page(fail(fmt::format("{} failed: {}", cmd, error.what())));
  }
  // False from the hook means that no command has this name; a known command answers through the
  // reply it was given, now or later.
  if (!known) reply_to_page(fail(command_not_found_text(cmd)));
}

void GtkHost::facility_call(const std::string& cmd, const Json& args, std::function<void(Result<Json>)> reply) {
  // Nothing is recorded here, because emit_all sends events to the page whether or not it asked
  // for them.
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") return reply(Json(nullptr));
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) return reply(fail(cmd + ": event must be a string"));
    emit_all(*event, args.value("payload", Json(nullptr)));
    return reply(Json(nullptr));
  }
  // Permission is reported as granted without asking; notify() below doesn't check one either.
  if (cmd == "plugin:notification|is_permission_granted") return reply(Json(true));
  if (cmd == "plugin:notification|request_permission" || cmd == "plugin:notification|permission_state")
    return reply(Json("granted"));
  if (cmd == "plugin:notification|notify") {
    // The fields may sit under `options` or directly in the arguments: {"options": {"title": "A"}}
    // and {"title": "A"} both give the title A. A missing or non-string field becomes an empty
    // string.
    const Json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    auto text = [&](const char* key) {
      auto found = options.find(key);
      return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    notify(text("title"), text("body"));
    return reply(Json(nullptr));
  }
  if (cmd == "plugin:dialog|open") return open_dialog(args, std::move(reply));
  reply(fail(cmd + " is not available in this app"));
}

// Shows the file chooser and returns at once; the answer comes from the response handler. With
// several files allowed it is an array of paths, otherwise one path, and after a cancel it is
// null.
void GtkHost::open_dialog(const Json& args, std::function<void(Result<Json>)> reply) {
  bool directory = args.value("directory", false) == true;
  bool multiple = args.value("multiple", false) == true;
  std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                                                                         : (directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window_),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), true);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  if (auto path = args.find("defaultPath"); path != args.end() && path->is_string())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path->get<std::string>().c_str());

  struct Waiting {
    std::function<void(Result<Json>)> reply;
    bool multiple;
  };
  // Owned by the response handler, which frees it after the reply. The handler must therefore run
  // just once for each dialog.
  auto* waiting = new Waiting{std::move(reply), multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
                     Json chosen = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       Json paths = Json::array();
                       for (GSList* file = files; file; file = file->next) {
                         // Each name is copied into the JSON before it is freed; the list and the
                         // names in it are separate allocations.
                         paths.push_back(static_cast<char*>(file->data));
                         g_free(file->data);
                       }
                       g_slist_free(files);
                       if (waiting->multiple) chosen = std::move(paths);
                       else if (!paths.empty()) chosen = paths[0];
                     }
                     waiting->reply(std::move(chosen));
                     // A native chooser is not a widget owned by a parent window, so the reference
                     // from its creation has to be dropped here.
                     g_object_unref(dialog);
                   }),
                   waiting);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkHost::show_main_window() {
  on_main_thread([this] {
    // Null after the window was destroyed; a late call from a tray event or a worker then does
    // nothing.
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  });
}

Result<void> GtkHost::create_tray_icon(TrayOptions options) {
  return on_main_thread([&]() -> Result<void> {
    std::vector<TrayPixmap> pixmaps;
    // Only icons up to 64 pixels wide go to the tray. `icons_` is filled by run() before the loop
    // starts, so the setup hook already finds them.
    for (GdkPixbuf* icon : icons_)
      if (gdk_pixbuf_get_width(icon) <= 64) pixmaps.push_back(to_tray_pixmap(icon));
    auto tray = SniTray::create(std::move(options), std::move(pixmaps));
    if (!tray) return fail(tray.error());
    // Replaces an earlier tray icon only after the new one was created; on failure the old one
    // stays. The host holds one tray icon at a time.
    tray_ = std::move(*tray);
    return {};
  });
}

void GtkHost::notify(const std::string& title, const std::string& body) {
  // Showing a notification is a blocking D-Bus call, so it runs on the pool rather than holding up
  // the window. The strings are captured by value because the caller's may be gone by then.
  spawn_blocking([this, title, body] {
    // Pool jobs can run side by side; the lock lets one notification through libnotify at a time.
    std::lock_guard lock(notify_mutex_);
    // Agent text reaches the body, and notification servers read it as markup.
    char* escaped = g_markup_escape_text(body.c_str(), -1);
    NotifyNotification* notification = notify_notification_new(title.c_str(), escaped, nullptr);
    g_free(escaped);
    notify_notification_set_app_name(notification, config::kProductName);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      std::fprintf(stderr, "vostrel: notification: %s\n", error ? error->message : "not shown");
      g_clear_error(&error);
    }
    g_object_unref(notification);
  });
}

Result<void> GtkHost::clipboard_write(const std::string& text) {
  return on_main_thread([&]() -> Result<void> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return fail("no clipboard on this display");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // The clipboard's text normally lives in the owning process; this asks the desktop's clipboard
    // manager to keep it after the app ends.
    gtk_clipboard_store(clipboard);
    return {};
  });
}

void GtkHost::clipboard_read(std::function<void(Result<std::string>)> done) {
  using Done = std::function<void(Result<std::string>)>;
  // The request must start on the main thread, so it is wrapped up here and then run at once or
  // posted. `done` is moved along at each step and runs once.
  auto request = [done = std::move(done)]() mutable {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return done(fail("no clipboard on this display"));
    // The UTF8_STRING target's bytes as they are: GTK's text conversion would turn CR LF into LF.
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string("UTF8_STRING"),
        [](GtkClipboard* clipboard, GtkSelectionData* data, gpointer pending) {
          // A length of -1 means the owner couldn't supply this form. Zero is a valid empty text
          // and must not fall through to the second request.
          if (gtk_selection_data_get_length(data) >= 0) {
            std::unique_ptr<Done> done(static_cast<Done*>(pending));
            auto bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
            std::string_view raw(bytes ? bytes : "", static_cast<std::size_t>(gtk_selection_data_get_length(data)));
            return (*done)(utf8_lossy(raw));
          }
          // An owner that offers no UTF8_STRING may still offer text in another form.
          gtk_clipboard_request_text(
              clipboard,
              [](GtkClipboard*, const gchar* text, gpointer pending) {
                std::unique_ptr<Done> done(static_cast<Done*>(pending));
                (*done)(std::string(text ? text : ""));
              },
              pending);
        },
        new Done(std::move(done)));
  };
  if (g_main_context_is_owner(g_main_context_default())) request();
  else post_main(std::move(request));
}

// Starts a new process from the stored executable path and ends this one. Both streams are flushed
// first because _Exit doesn't do it. _Exit also skips destructors and exit handlers, so pool
// threads that are still running can't trip over objects being torn down.
void GtkHost::restart() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::string program = vostrel::executable_path().string();
  // The first argument becomes the resolved path, and the loop below starts at 1 to leave out the
  // name the app was started with. The pointers refer into `program` and `arguments_`, which must
  // stay unchanged until the spawn.
  std::vector<char*> argv{program.data()};
  for (size_t i = 1; i < arguments_.size(); ++i) argv.push_back(arguments_[i].data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The new process keeps only standard input, output and error; inherited sockets or files would
  // otherwise stay open in it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) std::fprintf(stderr, "vostrel: restart: couldn't start %s: %s\n", program.c_str(), strerror(error));
  std::_Exit(0);
}

// The switch counts only in a test build; in other builds the answer is a fixed false.
bool GtkHost::automation_requested() const {
#ifdef VOSTREL_TEST_BUILD
  for (size_t i = 1; i < arguments_.size(); ++i)
    if (arguments_[i] == "--automation") return true;
#endif
  return false;
}

// Answers a request for one of the page's files. The lookup has three outcomes: an error fails the
// request, an empty result becomes a 404 with a short text, and a file is sent with 200. The 404
// carries the content security policy as well.
void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  auto file = self->server_->find(webkit_uri_scheme_request_get_uri(request));
  if (!file) {
    std::fprintf(stderr, "vostrel: %s\n", file.error().c_str());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, file.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  bool found = file->has_value();
  // The stream owns the body and frees it once WebKit has read it.
  auto* answer = new PageFile(found ? std::move(**file) : PageFile{"text/plain", "not found"});
  GBytes* body = g_bytes_new_with_free_func(answer->bytes.data(), answer->bytes.size(),
                                            +[](gpointer file) { delete static_cast<PageFile*>(file); }, answer);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // The stream holds its own reference to the bytes, so `answer` stays valid for the header calls
  // below until the stream is released at the end.
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, answer->bytes.size());
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  // Setting headers replaces them all, so the type goes in again beside the policy.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->mime_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", self->server_->content_security_policy().c_str());
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Keeps the view on the app's own pages: new windows are refused, and a navigation goes ahead only
// to the app's origin. Other kinds of decision return false, which leaves them to WebKit's
// default. A request without an address is refused.
gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = uri && is_app_origin(uri);
#ifdef VOSTREL_TEST_BUILD
  // Lets the window tests load a page of another origin to show that it can call nothing.
  if (const char* foreign = std::getenv("VOSTREL_TEST_FOREIGN_ORIGIN"); foreign && *foreign && uri)
    allowed = allowed || std::string_view(uri).starts_with(foreign);
#endif
  if (allowed) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return true;
}

void GtkHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  // The start of a load ends the old page's calls. The address changes only at the commit, because
  // until then the document in the view is still the previous one.
  if (event == WEBKIT_LOAD_STARTED) self->page_load_started();
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_uri_ = uri ? uri : "";
  }
}

gboolean GtkHost::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  static_cast<GtkHost*>(self)->handle_message(value, reply);
  // True tells WebKit that the message is handled and its reply may come later, after this handler
  // has returned.
  return true;
}

gboolean GtkHost::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  // Stored in an atomic so that main_window_in_view can answer on another thread without asking
  // GTK.
  static_cast<GtkHost*>(self)->in_view_ = gtk_widget_get_visible(widget) && !iconified;
  return false;
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, 0, 2, 5);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     // Automation gets the view that already exists instead of a new one, so tests
                     // drive the real window.
                     return static_cast<GtkHost*>(self)->view_;
                   }),
                   data);
}

// Puts together the WebKit context, the view and the window, in that order. The scheme, message
// handler and view signals are set up before the first load, so the page can't run ahead of them.
void GtkHost::build_window() {
  WebKitWebsiteDataManager* data = nullptr;
  if (auto folder = app_data_dir()) {
    auto data_dir = *folder / "webview";
    // GLib takes a relative XDG_CACHE_HOME as it is; a relative cache would land in the working folder.
    std::filesystem::path cache_root(g_get_user_cache_dir());
    auto cache_dir =
        cache_root.is_absolute() ? cache_root / config::kIdentifier / "webview" : *folder / "webview-cache";
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  } else {
    std::fprintf(stderr, "vostrel: %s; the page keeps its storage for this run only\n",
                 folder.error().c_str());
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkHost::on_scheme_request, this, nullptr);
  // Secure and CORS-enabled, not local: a local scheme can't load module scripts.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  bool automation = automation_requested();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, true);
    g_signal_connect(context, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so a message can't arrive with nobody listening.
  g_signal_connect(content, "script-message-with-reply-received::vostrel", G_CALLBACK(&GtkHost::on_script_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
#ifdef VOSTREL_TEST_BUILD
  // Lets the benchmarks watch the page from inside it, the same way they watch the minimal host.
  if (const char* path = std::getenv("VOSTREL_TEST_USER_SCRIPT"); path && *path) {
    gchar* source = nullptr;
    if (g_file_get_contents(path, &source, nullptr, nullptr)) {
      WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      g_free(source);
    }
  }
#endif

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", automation, nullptr));
  // The view holds its own references to the content manager and the context, so the ones from
  // their creation are dropped.
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, false);
  webkit_settings_set_enable_developer_extras(settings, false);
#ifdef VOSTREL_TEST_BUILD
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VOSTREL_CONSOLE") != nullptr);
#endif

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), this);
  // Returning null gives the page no second view, beside the refusal of new windows in
  // on_decide_policy.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
                     // Refused without showing; leaving the page is never held back.
                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(dialog, true);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     // Web permissions the page asks for, such as camera or location, are refused
                     // without a prompt.
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);

  // The web process starts and fetches the page while the rest of the window is put together.
  const auto& settings_main = config::kMainWindow;
  std::string start = fmt::format("{}/{}", kAppOrigin, settings_main.url);
  // This only starts the load. Requests for the app's scheme arrive through the main loop, which
  // lets run() create the server after this call.
  webkit_web_view_load_uri(view_, start.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings_main.title);
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_main.width, settings_main.height);
  GdkGeometry limits{};
  limits.min_width = settings_main.min_width;
  limits.min_height = settings_main.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkHost::on_window_state), this);
  g_signal_connect(window_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkHost*>(self)->in_view_ = true;
                   }),
                   this);
  g_signal_connect(window_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkHost*>(self)->in_view_ = false;
                   }),
                   this);
  // Closing the window ends the app; the tray icon doesn't hold it open.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     // Destroying the window takes the view inside it along. Clearing both
                     // pointers turns later calls to deliver() and show_main_window() into no-ops
                     // instead of uses of freed widgets.
                     host->window_ = nullptr;
                     host->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  gtk_widget_show_all(window_);
}

void GtkHost::set_icons() {
  // `icons_` keeps the references, since create_tray_icon reads the pixbufs later; only the list's
  // own nodes are freed below.
  icons_ = load_icons();
  GList* icon_list = nullptr;
  for (GdkPixbuf* icon : icons_) icon_list = g_list_append(icon_list, icon);
  gtk_window_set_default_icon_list(icon_list);
  if (window_) gtk_window_set_icon_list(GTK_WINDOW(window_), icon_list);
  g_list_free(icon_list);
}

// Runs the app from display check to cleanup and returns the exit code: 1 without a display,
// before a window or hook exists, and 0 after the loop has ended.
int GtkHost::run() {
  // Must come before WebKit starts its helper processes, because they inherit the environment as
  // it is at that moment.
  choose_renderer();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while building the vostrel app: cannot open the display\n");
    return 1;
  }
  // The page is asked for first; the app's scheme answers only once the main loop runs, by when the
  // server below is ready.
  build_window();
  server_.emplace(assets_, config::kContentSecurityPolicy);
  set_icons();
  notify_init(config::kProductName);

  // Setup runs from the loop, not before it, so it can post jobs and start waits. The high
  // priority puts it ahead of queue drains, which run at the default priority. If it fails, the
  // process exits with 1.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkHost*>(data);
        if (!self->hooks_.setup) return G_SOURCE_REMOVE;
        if (auto ready = self->hooks_.setup(*self); !ready) {
          std::fprintf(stderr, "vostrel: setup failed: %s\n", ready.error().c_str());
          std::exit(1);
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  // A session ending with SIGTERM, SIGHUP (a logout) or ^C closes the window like the user would, so the
  // exit hook runs.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkHost*>(data);
          if (self->window_) gtk_widget_destroy(self->window_);
          else gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);

  gtk_main();
  // Called after the loop has ended but while the host is still whole, so the hook can use it.
  if (hooks_.exit) hooks_.exit(*this);
  // These calls get no answer, as the loop that would carry it has ended; only the references they
  // held are released.
  for (auto& [call, pending] : pending_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  pending_.clear();
  return 0;
}

}  // namespace
}  // namespace gtk

int run_host(const AssetSet& assets, HostHooks hooks) {
  static gtk::GtkHost* host = nullptr;
  host = new gtk::GtkHost(assets, std::move(hooks));
  // The host lives until the process ends: worker threads may still hold it.
  return host->run();
}

}  // namespace vostrel
