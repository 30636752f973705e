/*
 * Puts a tray icon on the session bus as an exported object that tray hosts read and call.
 * `create` connects, exports the object, requests a bus name and then watches for the watcher;
 * each time that appears, the item registers itself by name. Hosts then fetch properties through
 * `on_get_property` and send clicks through `on_method_call`, which turns them into tray events.
 * Changing a text stores it and emits a signal without the value. The GLib callbacks hold a raw
 * pointer to the tray, so the destructor has to detach them.
 */
#include "platform/gtk/sni_tray.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

namespace vostrel::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The builder is given the full array type, so an empty list still yields a well-typed empty
// array. Each image is square, hence `size` for both width and height, and its bytes are copied
// into the variant. The result is a floating reference, which the caller passes on without
// unreferencing it.
GVariant* pixmap_array(const std::vector<TrayPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.size, pixmap.size, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Takes ownership of `error` and frees it, so the message is copied first and the caller must not
// touch the error afterwards.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// `tooltip_` is copied from the member `options_`, since the parameter has already been moved
// from. This depends on `options_` being declared before `tooltip_` in the class.
SniTray::SniTray(TrayOptions options, std::vector<TrayPixmap> pixmaps)
    : options_(std::move(options)), pixmaps_(std::move(pixmaps)), tooltip_(options_.tooltip) {
  // An empty list makes `IconPixmap` answer an empty array, so the item is exported without an
  // image.
  if (!options_.with_icon) pixmaps_.clear();
}

Result<std::unique_ptr<SniTray>> SniTray::create(TrayOptions options, std::vector<TrayPixmap> pixmaps) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) return fail("the tray icon needs a session bus: " + error_text(error));

  // From here the tray owns the connection reference, so every early return below runs the
  // destructor, which undoes only the steps whose fields are set.
  std::unique_ptr<SniTray> tray(new SniTray(std::move(options), std::move(pixmaps)));
  tray->connection_ = connection;

  // Parsed on the first call and kept for the life of the process, so later trays share it. The
  // table has no property setter because every property in the XML is read-only.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&SniTray::on_method_call, &SniTray::on_get_property, nullptr, {}};
  // GLib gets the bare pointer. It stays valid when the unique_ptr is moved to the caller, because
  // the object itself doesn't move.
  tray->object_id_ = g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0], &vtable,
                                                       tray.get(), nullptr, &error);
  if (!tray->object_id_) return fail("couldn't export the tray icon: " + error_text(error));

  static std::atomic<int> serial{0};
  // The process id and a running number keep names apart: the second tray made in process 4242
  // ends in "-4242-2".
  tray->bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++serial);
  GVariant* owned = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", tray->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) return fail("couldn't name the tray icon on the session bus: " + error_text(error));
  g_variant_unref(owned);

  // Comes last because a watcher that is already running is reported too, and registering needs
  // `bus_name_` set and the object exported. Nothing is done when the watcher vanishes; its next
  // appearance registers the item again.
  tray->watch_id_ = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &SniTray::on_watcher_appeared, nullptr, tray.get(), nullptr);
  return tray;
}

SniTray::~SniTray() {
  // The watch and the object go before the connection reference, since both belong to that
  // connection. Zero ids mark steps that `create` never reached.
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (object_id_) g_dbus_connection_unregister_object(connection_, object_id_);
  if (connection_) g_object_unref(connection_);
}

void SniTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<SniTray*>(self)->register_with_watcher();
}

void SniTray::register_with_watcher() {
  // Doesn't wait for the answer. The callback is given null instead of the tray, so the answer may
  // arrive after the tray is gone; a refusal is only logged.
  g_dbus_connection_call(
      connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer) g_variant_unref(answer);
        else std::fprintf(stderr, "vostrel: tray: the tray host refused the icon: %s\n", error_text(error).c_str());
      },
      nullptr);
}

void SniTray::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // Copied before the reply, because replying gives up the invocation and `method` may go with it.
  std::string name = method;
  // Replies before `on_event` runs, so the caller doesn't wait for the app's handler. Every method
  // gets this empty reply, including `Scroll`, which raises no event.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  std::optional<TrayEvent> event;
  if (name == "Activate") event = TrayEvent{TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up};
  else if (name == "SecondaryActivate")
    event = TrayEvent{TrayEvent::Kind::Click, TrayEvent::Button::Middle, TrayEvent::ButtonState::Up};
  else if (name == "ContextMenu")
    event = TrayEvent{TrayEvent::Kind::Click, TrayEvent::Button::Right, TrayEvent::ButtonState::Up};
  if (event && tray->options_.on_event) tray->options_.on_event(*event);
}

GVariant* SniTray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray->options_.id.c_str());
  if (name == "Title") return g_variant_new_string(tray->title_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmap_array(tray->pixmaps_);
  // These properties are declared in the XML, so they need an answer of the declared type even
  // though the item has no such images.
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmap_array({});
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  // The tooltip text goes in the title place; the icon name, icon images and longer description
  // stay empty. The "@" takes the array as a ready-made variant.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmap_array({}), tray->tooltip_.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(false);
  if (name == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
  // GDBus expects `error` to be set whenever a getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

Result<void> SniTray::emit(const char* signal) {
  GError* error = nullptr;
  // A null destination broadcasts to all listeners. No arguments are sent, so this suits only
  // signals declared without any; `NewStatus` would need its string.
  if (!g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, signal, nullptr, &error))
    return fail("couldn't update the tray icon: " + error_text(error));
  return {};
}

Result<void> SniTray::set_title(std::optional<std::string> title) {
  // Stored before the signal goes out, because a host reacts by reading the property back. If
  // emitting fails, the new title stays stored.
  title_ = title.value_or("");
  return emit("NewTitle");
}

Result<void> SniTray::set_tooltip(std::string tooltip) {
  tooltip_ = std::move(tooltip);
  return emit("NewToolTip");
}

}  // namespace vostrel::gtk
