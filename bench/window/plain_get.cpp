// The relay's anchor: a plain HTTP/1.1 GET on a new loopback connection each, read to the end of the
// connection. Usage: plain_get PORT TOKEN PATH BATCHES SIZE [PAUSE_US]; prints the mean µs per request of
// each batch as a JSON array, the same shape the page reports for `daemon_request`. PAUSE_US idles that long
// between requests (not counted), as the page does between its calls: an idle daemon answers more slowly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool get_once(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  char buffer[16384];
  ssize_t got = 0;
  std::size_t total = 0;
  while (ok && (got = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(got);
  ::close(fd);
  return ok && got == 0 && total > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: plain_get PORT TOKEN PATH BATCHES SIZE [PAUSE_US]\n");
    return 2;
  }
  auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  std::string request = std::string("GET ") + argv[3] +
                        " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + argv[2] +
                        "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  int batches = std::atoi(argv[4]), size = std::atoi(argv[5]);
  std::chrono::microseconds pause(argc == 7 ? std::atoi(argv[6]) : 0);
  for (int i = 0; i < size; ++i) get_once(port, request);
  std::printf("[");
  for (int b = 0; b < batches; ++b) {
    std::chrono::duration<double, std::micro> spent{0};
    for (int i = 0; i < size; ++i) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      auto start = std::chrono::steady_clock::now();
      if (!get_once(port, request)) {
        std::fprintf(stderr, "plain_get: a request failed\n");
        return 1;
      }
      spent += std::chrono::steady_clock::now() - start;
    }
    std::printf("%s%.1f", b ? "," : "", spent.count() / size);
  }
  std::printf("]\n");
  return 0;
}
