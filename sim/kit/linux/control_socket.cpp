// SPDX-License-Identifier: BSD-2-Clause
#include "control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tavro::vhidraw {
namespace {

constexpr std::size_t kMaxRequest = 4096;
// Once connected, the client waits up to this long for each receive, however small `waitMs` is.
constexpr std::uint32_t kAnswerWaitMs = 10000;  // a request may unplug a busy device
// The server gives a client this long per receive to finish its request.
constexpr std::uint32_t kRequestWaitMs = 2000;

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path of exactly sizeof sun_path
  // bytes is refused.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void SetReceiveTimeout(int fd, std::uint32_t ms) {
  // The time-out applies to each recv, not to the whole exchange. For example, 2500 ms becomes 2 s
  // and 500000 µs.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Until the other side shuts down; false on a time-out or error, or past `limit`.
bool ReceiveAll(int fd, std::string* text, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<std::size_t>(n));
    // The limit is checked after appending, so the text can pass `limit` by up to one buffer
    // before it is refused.
    if (text->size() > limit) return false;
  }
}

}  // namespace

std::optional<std::string> CallControlSocket(const std::string& path, const std::string& request,
                                             std::uint32_t waitMs) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return std::nullopt;
  // The deadline only bounds the connection attempts. The answer itself is bounded by
  // kAnswerWaitMs per receive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      SetReceiveTimeout(fd, kAnswerWaitMs);
      std::string answer;
      const bool ok =
          SendAll(fd, request) && shutdown(fd, SHUT_WR) == 0 && ReceiveAll(fd, &answer, 1 << 20);
      close(fd);
      // An empty answer counts as no answer, the same as a failed exchange.
      if (ok && !answer.empty()) return answer;
      return std::nullopt;
    }
    close(fd);
    // An absent server may still be starting.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Connection attempts retry every 20 ms. With `waitMs` 0 only one attempt is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ListenControlSocket(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    *error = "control socket path too long: " + path;
    return -1;
  }
  // Whatever is at `path` is removed first, so that bind does not fail on a socket a dead server
  // left behind.
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    *error = "cannot listen at " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool AnswerOneControlClient(int listener, std::uint32_t waitMs,
                            const std::function<std::string(const std::string&)>& execute) {
  pollfd p{listener, POLLIN, 0};
  // A poll time-out or error means no client came.
  if (poll(&p, 1, static_cast<int>(waitMs)) <= 0) return false;
  const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return false;
  SetReceiveTimeout(client, kRequestWaitMs);
  std::string request;
  // A request that times out, fails or exceeds kMaxRequest gets no answer, which the client sees
  // as empty and thus as no server. `execute` runs on this thread.
  if (ReceiveAll(client, &request, kMaxRequest)) SendAll(client, execute(request));
  close(client);
  // True whenever a client was accepted, even if it got no answer.
  return true;
}

}  // namespace tavro::vhidraw
