#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace vostrel::gtk {

// One square image in the StatusNotifierItem pixmap format: ARGB32, network byte order.
struct TrayPixmap {
  int size = 0;
  std::vector<std::uint8_t> argb;
};

// A StatusNotifierItem on the session bus: `Title` and `ToolTip` carry the texts, `Activate` is the left
// click, there is no menu. It registers with the StatusNotifierWatcher whenever one appears, so a tray
// host that starts later (or none at all) is fine.
class SniTray final : public TrayIcon {
 public:
  // Fails when there is no session bus or the item can't be exported.
  static Result<std::unique_ptr<SniTray>> create(TrayOptions options, std::vector<TrayPixmap> pixmaps);
  ~SniTray() override;

  Result<void> set_title(std::optional<std::string> title) override;
  Result<void> set_tooltip(std::string tooltip) override;

  const std::string& id() const { return options_.id; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  SniTray(TrayOptions options, std::vector<TrayPixmap> pixmaps);
  Result<void> emit(const char* signal);
  void register_with_watcher();

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);

  TrayOptions options_;
  std::vector<TrayPixmap> pixmaps_;
  std::string title_;
  std::string tooltip_;
  std::string bus_name_;
  GDBusConnection* connection_ = nullptr;
  guint object_id_ = 0;
  guint watch_id_ = 0;
};

}  // namespace vostrel::gtk
