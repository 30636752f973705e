/*
 * Runs a job on a pthread, because std::thread offers no way to choose the stack size, and carries
 * its exception back to the caller.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace vostrel {
namespace {
struct ThreadJob {
  const std::function<void()>* job;
  std::exception_ptr error;
};

void* run_job(void* data) {
  auto* job = static_cast<ThreadJob*>(data);
  try {
    (*job->job)();
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so it is kept for the
    // caller.
    job->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  ThreadJob data{&job, nullptr};
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, run_job, &data);
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  // `data` and `job` are borrowed by the thread, so this call mustn't return before it ends.
  pthread_join(thread, nullptr);
  if (data.error) std::rethrow_exception(data.error);
  return {};
}

}  // namespace vostrel
