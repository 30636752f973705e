/*
 * Checks that Guarded refuses further locks after an exception unwinds a holder, but not when the
 * throw comes after the release.
 */
#include "platform/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vostrel {
namespace {

TEST(Guarded, AHolderThatThrowsPoisonsTheLock) {
  Guarded<int> value(1);
  try {
    auto held = value.lock();
    **held = 2;
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(value.lock().error(), "poisoned lock: another task failed inside");
  // lock_anyway ignores the poisoning and shows the 2 written before the throw.
  EXPECT_EQ(*value.lock_anyway(), 2);
}

TEST(Guarded, AThrowAfterTheLockIsReleasedDoesNotPoison) {
  Guarded<int> value(1);
  try {
    { auto held = value.lock(); }
    throw std::runtime_error("later failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.lock());
}

}  // namespace
}  // namespace vostrel
