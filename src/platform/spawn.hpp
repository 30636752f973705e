#pragma once
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace vostrel {

// Starts argv[0] (looked up on PATH) with its standard streams on /dev/null and no descriptor but those
// three inherited, and leaves it to itself; a thread reaps it. No shell is involved. Fails with the
// system's error text.
Result<void> spawn_detached(const std::vector<std::string>& argv);

}  // namespace vostrel
