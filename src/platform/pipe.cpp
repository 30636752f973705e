/*
 * Reads, writes and closes the one descriptor a PipeEnd owns, with -1 standing for none. Moves
 * hand the descriptor over and leave -1 behind, so it is closed once. Writing loops until
 * everything is taken, with SIGPIPE held back in the calling thread meanwhile.
 */
#include "platform/pipe.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace vostrel {
namespace {

// Blocks SIGPIPE in this thread while a write runs; a SIGPIPE the write raised is taken back before the
// old mask returns, so it is never delivered.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    // A SIGPIPE that was pending before the write stays pending: a second one merges into it, so
    // taking it back here would lose the first.
    if (raised_ && !already_pending_) {
      timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool already_pending_ = false;
  bool raised_ = false;
};

}  // namespace

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were only overwritten.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PipeEnd::~PipeEnd() {
  close();
}

std::expected<std::size_t, IoError> PipeEnd::read_some(char* buffer, std::size_t size) {
  if (fd_ < 0) return std::unexpected(IoError{false, std::strerror(EBADF)});
  ssize_t got = ::read(fd_, buffer, size);
  if (got < 0) return std::unexpected(IoError{errno == EINTR, std::strerror(errno)});
  return static_cast<std::size_t>(got);
}

Result<void> PipeEnd::write_all(std::string_view bytes) {
  if (fd_ < 0) return fail(std::strerror(EBADF));
  SigpipeHeld held;
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      int error = errno;
      if (error == EPIPE) held.raised();
      return fail(std::strerror(error));
    }
    // A write may take only part: of 10 bytes with 4 written, the last 6 go round again.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

void PipeEnd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vostrel
