/*
 * Maps share paths to local ones, then stats or reads the file; failures come back as an empty
 * optional.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vostrel {

std::filesystem::path local_path_of(std::string_view path) {
  constexpr std::string_view kShare = "\\\\wsl$\\";
  if (!path.starts_with(kShare)) return std::filesystem::path(path);
  auto rest = path.substr(kShare.size());
  // The distribution's name is skipped and the separator after it kept: `\\wsl$\distro\home\a`
  // gives `/home/a`, and a bare `\\wsl$\distro` gives `/`.
  auto separator = rest.find('\\');
  if (separator == std::string_view::npos) return "/";
  std::string local(rest.substr(separator));
  for (char& c : local)
    if (c == '\\') c = '/';
  return local;
}

std::optional<FileIdentity> file_identity(std::string_view path) {
  struct stat status {};
  if (::stat(local_path_of(path).c_str(), &status) != 0) return std::nullopt;
  auto nanoseconds = [](const timespec& time) {
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
                      nanoseconds(status.st_ctim)};
}

std::optional<std::string> read_whole_file(std::string_view path) {
  int fd = ::open(local_path_of(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt a read before data arrives; that is no failure, so the read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      // Content read so far is dropped, so a caller never takes part of a file for the whole.
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace vostrel
