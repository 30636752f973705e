// The anchor of the window figures: one GTK window with one WebKitGTK view showing a small static page,
// and a script message handler with reply that echoes {cmd, args} as {ok: args}. Nothing else.
// Usage: minimal_host PAGE.html [USER_SCRIPT.js]; console messages are written out (to standard error).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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
