#pragma once
#include <cstdint>
#include <span>

namespace vostrel::gtk {

// The application icon as PNGs of 16 to 256 pixels, built into the executable from icons/.
std::span<const std::span<const std::uint8_t>> icon_pngs();

}  // namespace vostrel::gtk
