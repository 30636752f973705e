// Test stand-ins on the private session bus, reporting as JSON lines on standard output.
//
//   bus_standins tray-host      owns org.kde.StatusNotifierWatcher; reports each registered item and its
//                               properties after every NewTitle/NewToolTip; reads commands on stdin:
//                               "props" (report again), "activate", "secondary-activate", "context-menu"
//   bus_standins notifications  owns org.freedesktop.Notifications; reports each Notify call
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Writes one JSON document per line. `std::endl` flushes, so a reader on a pipe gets the line at
// once and not when a buffer fills. Keys keep the order they are written in, as `Json` is the
// ordered variant.
void report(const Json& line) {
  std::cout << line.dump() << std::endl;
}

// Set once in `main` before the loop runs; the callbacks and the blocking calls to the item use it
// without a null check.
GDBusConnection* bus = nullptr;
// Bus name of the item registered last. Empty until then, which `watcher_property` takes as "no
// items".
std::string item_service;
// Used as it stands for an item that registers by bus name; an item that registers by object path
// replaces it.
std::string item_path = "/StatusNotifierItem";

// Asks the registered item for its properties in one blocking call of at most 5 seconds, so no
// other callback of the loop runs meanwhile. It ends in exactly one line: either "error", or
// "properties" with `why` naming what led to the report.
void report_item_properties(const char* why) {
  GError* error = nullptr;
  GVariant* all = g_dbus_connection_call_sync(bus, item_service.c_str(), item_path.c_str(),
                                              "org.freedesktop.DBus.Properties", "GetAll",
                                              g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                                              G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!all) {
    report({{"error", error->message}});
    g_error_free(error);
    return;
  }
  GVariant* dict = g_variant_get_child_value(all, 0);
  Json properties = Json::object();
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* key;
  GVariant* value;
  // `&s` lends the key from the dictionary entry, while `v` hands over a new reference. The value
  // must therefore be released at the end of each pass, and leaving the loop early would leak it.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    std::string name = key;
    // Strings, object paths, booleans and 32-bit integers are copied by their D-Bus type, whatever
    // the property is called. Two structured properties are recognised by name further down; a
    // property that fits neither way is left out of the report.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
      properties[name] = g_variant_get_string(value, nullptr);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      properties[name] = static_cast<bool>(g_variant_get_boolean(value));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
      properties[name] = g_variant_get_int32(value);
    else if (name == "ToolTip") {
      const char* icon;
      GVariant* pixmaps;
      const char* title;
      const char* text;
      // The three strings are borrowed from `value`, but `@a(iiay)` gives a new reference,
      // released below. Icon name and pixmaps are unpacked just to match the whole tuple; the
      // report has title and text.
      g_variant_get(value, "(&s@a(iiay)&s&s)", &icon, &pixmaps, &title, &text);
      properties[name] = {{"title", title}, {"text", text}};
      g_variant_unref(pixmaps);
    } else if (name == "IconPixmap") {
      Json sizes = Json::array();
      GVariantIter pixmaps;
      g_variant_iter_init(&pixmaps, value);
      gint32 width, height;
      GVariant* bytes;
      // Reports the width and the byte count, not the pixels. A 22 by 22 image with four bytes a
      // pixel gives size 22 and bytes 22 * 22 * 4 = 1936.
      while (g_variant_iter_next(&pixmaps, "(ii@ay)", &width, &height, &bytes)) {
        sizes.push_back({{"size", width}, {"bytes", g_variant_n_children(bytes)}});
        g_variant_unref(bytes);
      }
      properties[name] = sizes;
    }
    g_variant_unref(value);
  }
  g_variant_unref(dict);
  g_variant_unref(all);
  report({{"properties", properties}, {"why", why}});
}

// Runs on the main loop for a signal of the registered item. The signal's own arguments are
// ignored: the properties are fetched afresh, with the signal's name as the reason.
void on_item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                    gpointer) {
  report_item_properties(signal);
}

// Serves both methods of the watcher interface. Registering an item stores where it lives,
// answers, subscribes and reports; registering a host just gets an empty answer.
void watcher_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service;
    g_variant_get(parameters, "(&s)", &service);
    // The argument may be a bus name or an object path. "/some/Item" sent by ":1.7" gives service
    // ":1.7" and path "/some/Item"; "org.example.Item" is the service itself and leaves
    // `item_path` alone.
    item_service = service[0] == '/' ? sender : service;
    if (service[0] == '/') item_path = service;
    // Answered before the item is called back. An item that blocks on its registration couldn't
    // serve the `GetAll` below, and both sides would wait until the time limit.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The null member name means all signals of the interface, narrowed to this sender and this
    // path. Subscribing before the first report means a change made during that report still leads
    // to another one.
    g_dbus_connection_signal_subscribe(connection, sender, "org.kde.StatusNotifierItem", nullptr, item_path.c_str(),
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal, nullptr, nullptr);
    report({{"registered", item_service}, {"sender", sender}});
    report_item_properties("registered");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers property reads from the stored registration. Two names are handled first, so the list at
// the end answers `RegisteredStatusNotifierItems`, the one other property the XML declares. GDBus
// takes over the returned value.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer) {
  std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(true);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  const char* items[] = {item_service.c_str(), nullptr};
  // With no registration this is an empty array, not an array holding one empty string.
  return g_variant_new_strv(item_service.empty() ? nullptr : items, item_service.empty() ? 0 : 1);
}

// GDBus checks incoming calls against this description before it runs the handler, so
// `watcher_method` can unpack its arguments without testing their types. A changed signature here
// needs the matching format string there.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// The eight input arguments of `Notify` must stay in step with the format string in
// `notifications_method`, and its single output with the "(u)" answer. The two signals are
// declared for introspection; nothing here emits them.
constexpr const char* kNotificationsXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

// Answers as a notification server would but shows nothing. `Notify` leaves a report line with
// application, summary and body; the other methods answer without one.
void notifications_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  static guint32 next_id = 0;
  std::string name = method;
  if (name == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 timeout;
    // Plain strings are borrowed from `parameters`; the actions and hints come as new references
    // and are released after the report.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    report({{"notify", {{"app", app}, {"summary", summary}, {"body", body}}}});
    g_variant_unref(actions);
    g_variant_unref(hints);
    // Incremented before use, so ids start at 1; the notification specification doesn't allow 0 as
    // an id. `replaces` isn't looked at: a call that replaces notification 1 gets a new number as
    // well.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next_id));
  } else if (name == "GetCapabilities") {
    const char* capabilities[] = {"body", "body-markup", nullptr};
    // `^as` copies the null-terminated array into the variant, so the local array may go out of
    // scope.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "standin", "vostrel", "1", "1.2"));
  } else {
    // `CloseNotification` ends here: it has no output, and the caller still needs an empty answer
    // to finish its call.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Calls one of the item's methods that take a screen position, passing 0, 0. "called" is reported
// after the item has answered, so a test that reads it knows the method ran; an error or 5 seconds
// without an answer gives an "error" line.
void call_item(const char* method) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, item_service.c_str(), item_path.c_str(),
                                                 "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 0, 0),
                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!answer) {
    report({{"error", error->message}});
    g_error_free(error);
    return;
  }
  g_variant_unref(answer);
  report({{"called", method}});
}

// Takes one command line from standard input. End of input or a read error ends the process with
// code 0, so closing the pipe is how the parent stops it. Unknown commands are ignored without a
// line.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    std::exit(0);
  }
  // `g_strstrip` trims in place and returns the same pointer, so the text is copied into `command`
  // before `line` is freed.
  std::string command = g_strstrip(line);
  g_free(line);
  if (command == "props") report_item_properties("asked");
  else if (command == "activate") call_item("Activate");
  else if (command == "secondary-activate") call_item("SecondaryActivate");
  else if (command == "context-menu") call_item("ContextMenu");
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Connects, exports the object, takes the bus name, watches standard input and then reports
// "ready". Failures exit earlier: 1 for a bus error, 2 for an unknown mode.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "no session bus: " << error->message << "\n";
    return 1;
  }
  const char* xml = mode == "tray-host" ? kWatcherXml : kNotificationsXml;
  const char* name = mode == "tray-host" ? "org.kde.StatusNotifierWatcher" : "org.freedesktop.Notifications";
  const char* path = mode == "tray-host" ? "/StatusNotifierWatcher" : "/org/freedesktop/Notifications";
  if (mode != "tray-host" && mode != "notifications") {
    std::cerr << "usage: bus_standins tray-host|notifications\n";
    return 2;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  static GDBusInterfaceVTable vtable{};
  vtable.method_call = mode == "tray-host" ? watcher_method : notifications_method;
  // The notifications interface declares no properties, so it needs no getter.
  vtable.get_property = mode == "tray-host" ? watcher_property : nullptr;
  if (!g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, nullptr, nullptr, &error)) {
    std::cerr << error->message << "\n";
    return 1;
  }
  // The name comes after the object is registered: a client that sees the name appear finds the
  // object already there.
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    std::cerr << error->message << "\n";
    return 1;
  }
  g_variant_unref(owned);
  GIOChannel* input = g_io_channel_unix_new(0);
  // Hang-up is watched besides input, so that a closed pipe wakes `on_stdin` even with nothing
  // left to read.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  // Printed last, so a test that waits for this line can use the service straight away.
  report({{"ready", name}});
  g_main_loop_run(g_main_loop_new(nullptr, false));
}
