/*
 * Prints an error and answers exit code 1 from run_host without calling any hook; the asset set
 * stays empty.
 */
#include <iostream>

#include "platform/gtk/host.hpp"

namespace vostrel {

const AssetSet& embedded_assets() {
  static const AssetSet none{};
  return none;
}

int run_host(const AssetSet&, HostHooks) {
  std::cerr << "error while building the vostrel app: the window isn't built yet\n";
  return 1;
}

}  // namespace vostrel
