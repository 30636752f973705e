#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vostrel {

// Why a read or write of a pipe failed; `interrupted` reads may simply be tried again.
struct IoError {
  bool interrupted = false;
  std::string text;  // the system's text
};

// One end of a pipe (a child's standard stream, usually), owned: closed when dropped.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd();

  bool is_open() const { return fd_ >= 0; }
  // One read of at most `size` bytes; 0 at the end of the data.
  std::expected<std::size_t, IoError> read_some(char* buffer, std::size_t size);
  // Writes all of `bytes`. A reader that is gone is a failure of this call, never a SIGPIPE for the
  // process, whatever the process does with that signal.
  Result<void> write_all(std::string_view bytes);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace vostrel
