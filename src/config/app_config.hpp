#pragma once
#include "config/build_settings.hpp"

namespace vostrel::config {

inline constexpr const char* kProductName = "vostrel";
inline constexpr const char* kIdentifier = "com.kelvaran.vostrel";
inline constexpr const char* kAuthors = "Kelvaran";
inline constexpr const char* kDescription = "The vostrel desktop app";
inline constexpr const char* kPackageName = "vostrel-desktop";

struct WindowSettings {
  const char* label;
  const char* title;
  const char* url;
  int width;
  int height;
  int min_width;
  int min_height;
};
// The smallest window in which the sidebar with its session context and three session rows, the review
// sheet's 400 px diff and every screen's columns still fit; at 720x480 the first two don't.
inline constexpr WindowSettings kMainWindow{"main", "vostrel", "index.html", 1280, 800, 800, 560};

// The page's content-security policy; the page server adds the script's hash to script-src.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: "
    "http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*";

inline constexpr const char* kDevAddress = "http://localhost:1420/";
inline constexpr const char* kFrontendDist = "../dist";

inline constexpr const char* kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"};

// The resource files of the About section, in the order they are shown.
inline constexpr const char* kAboutFiles[] = {"LICENSE", "SCHEDULE-A", "THIRD_PARTY_NOTICES.txt"};

}  // namespace vostrel::config
