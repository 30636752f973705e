#pragma once
#include <cstddef>
#include <functional>

#include "platform/result.hpp"

namespace vostrel {

// Runs `job` on a new thread with the given stack size and waits for it. Fails when the thread can't be
// created; an exception thrown by `job` comes back out of this call.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace vostrel
