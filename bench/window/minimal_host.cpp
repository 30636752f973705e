// The anchor of the window figures: one GTK window with one WebKitGTK view showing a small static page,
// and a script message handler with reply that echoes {cmd, args} as {ok: args}. Nothing else.
// Two more commands are the relay's floor in the same toolkit, a plain HTTP/1.1 GET of args {port, token,
// path} answered with the answer's bytes: "get" blocks the main thread on it inside the handler, "get_async"
// connects and writes in the handler and replies from a GLib fd source when the socket has the answer.
// Usage: minimal_host PAGE.html [USER_SCRIPT.js]; console messages are written out (to standard error).
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Get {
  std::uint16_t port = 0;
  std::string request;
};

Get get_of(JSCValue* args) {
  auto text = [&](const char* name) {
    JSCValue* value = jsc_value_object_get_property(args, name);
    char* chars = jsc_value_to_string(value);
    std::string out(chars ? chars : "");
    g_free(chars);
    g_object_unref(value);
    return out;
  };
  return Get{static_cast<std::uint16_t>(std::atoi(text("port").c_str())),
             "GET " + text("path") + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                 text("token") + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n"};
}

int connect_to(std::uint16_t port, bool blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& answer) {
  JSCValue* text = jsc_value_new_string(context, answer.c_str());
  JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(envelope, "ok", text);
  webkit_script_message_reply_return_value(reply, envelope);
  g_object_unref(envelope);
  g_object_unref(text);
}

void get_blocking(const Get& get, WebKitScriptMessageReply* reply, JSCContext* context) {
  std::string answer;
  if (int fd = connect_to(get.port, true); fd >= 0) {
    if (::write(fd, get.request.data(), get.request.size()) == static_cast<ssize_t>(get.request.size())) {
      char buffer[16384];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    }
    ::close(fd);
  }
  reply_with(reply, context, answer);
}

struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string answer;
};

void get_async(const Get& get, WebKitScriptMessageReply* reply, JSCContext* context) {
  int fd = connect_to(get.port, false);
  // On loopback the handshake is done when connect returns, so the write goes out at once.
  if (fd < 0 ||
      ::write(fd, get.request.data(), get.request.size()) != static_cast<ssize_t>(get.request.size())) {
    if (fd >= 0) ::close(fd);
    return reply_with(reply, context, "");
  }
  auto* pending = new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}};
  g_unix_fd_add_full(
      G_PRIORITY_HIGH, fd, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        char buffer[16384];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) pending->answer.append(buffer, got);
        if (got < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
        ::close(fd);
        reply_with(pending->reply, pending->context, pending->answer);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
        delete pending;
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
}

std::string read_file(const char* path) {
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &text, &size, nullptr)) {
    std::fprintf(stderr, "minimal_host: can't read %s\n", path);
    std::exit(2);
  }
  std::string out(text, size);
  g_free(text);
  return out;
}

// The natural handler: the call arrives as a structured value and the answer goes back as one.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  char* cmd = jsc_value_to_string(cmd_value);
  std::string command(cmd ? cmd : "");
  g_free(cmd);
  g_object_unref(cmd_value);
  if (command == "get" || command == "get_async") {
    Get get = get_of(args);
    g_object_unref(args);
    (command == "get" ? get_blocking : get_async)(get, reply, jsc_value_get_context(message));
    return TRUE;
  }
  char* args_json = jsc_value_to_json(args, 0);
  std::string envelope = std::string("{\"ok\":") + (args_json ? args_json : "null") + "}";
  g_free(args_json);
  g_object_unref(args);
  JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(message), envelope.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: minimal_host PAGE.html [USER_SCRIPT.js]\n");
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::vostrel", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vostrel", nullptr);
  if (argc > 2) {
    std::string source = read_file(argv[2]);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, true);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);

  g_unix_signal_add(
      SIGTERM,
      [](gpointer window) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(window));
        return G_SOURCE_REMOVE;
      },
      window);
  gtk_main();
  return 0;
}
