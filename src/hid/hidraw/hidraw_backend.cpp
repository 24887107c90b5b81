// SPDX-License-Identifier: BSD-2-Clause
// Report transfers on hidraw nodes. Reads wait in poll against a monotonic deadline; a write
// is synchronous in the kernel, which bounds it itself (5 s for an interrupt endpoint) and
// ignores O_NONBLOCK, so the caller's bound does not apply to it. Unplugging shows as EIO
// from read, ENODEV from write and open, and POLLERR|POLLHUP from poll, once the reports
// already queued have been read.
#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "hid/hidraw/hidraw_internal.h"

namespace tavro::hid::hidraw {
namespace {

// Reports the kernel still held are read and dropped; a device that keeps sending faster
// than this is drained no further.
constexpr int kMaxDrainedReports = 256;
constexpr std::size_t kLargestReport = 4096;

bool g_deviceGone = false;

// A device gone leaves ENODEV as the system's error, whichever call noticed it (a hang-up in
// poll sets none), so that the error saved with the codes says so.
Outcome Settle(Outcome outcome) {
  g_deviceGone = outcome == Outcome::kDeviceGone;
  if (g_deviceGone) errno = ENODEV;
  return outcome;
}

bool GoneError(int error) { return error == EIO || error == ENODEV; }

constexpr std::int64_t kNsPerMs = 1000000;

std::int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 * kNsPerMs + ts.tv_nsec;
}

int Fd(const Device& device) { return static_cast<int>(device.file); }

Outcome Flush(Device& device) {
  std::array<std::uint8_t, kLargestReport> scratch;
  for (int drained = 0; drained < kMaxDrainedReports;) {
    const ssize_t n = ::read(Fd(device), scratch.data(), scratch.size());
    if (n >= 0) {
      ++drained;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Settle(Outcome::kDone);
    return Settle(GoneError(errno) ? Outcome::kDeviceGone : Outcome::kFailed);
  }
  return Settle(Outcome::kDone);
}

// A numbered device takes its own output report ID in byte 0; an unnumbered one takes 0
// there, which the kernel drops before sending.
Outcome Write(Device& device, const std::uint8_t* report, std::uint32_t count,
              std::uint32_t* written, std::uint32_t) {
  std::array<std::uint8_t, kLargestReport> numbered;
  const std::uint8_t* out = report;
  if (device.layout.numbered && count > 0) {
    if (count > numbered.size()) return Settle(Outcome::kFailed);
    std::memcpy(numbered.data(), report, count);
    numbered[0] = device.layout.outputId;
    out = numbered.data();
  }
  for (;;) {
    const ssize_t n = ::write(Fd(device), out, count);
    if (n >= 0) {
      *written = static_cast<std::uint32_t>(n);
      return Settle(*written == count ? Outcome::kDone : Outcome::kShort);
    }
    if (errno == EINTR) continue;  // nothing was sent
    if (GoneError(errno)) return Settle(Outcome::kDeviceGone);
    return Settle(errno == ETIMEDOUT ? Outcome::kTimedOut : Outcome::kFailed);
  }
}

// One report into buffer: a numbered device's read gives its ID first; an unnumbered one's
// gives the data alone, after which byte 0 is set to 0.
Outcome ReadAvailable(Device& device, std::span<std::uint8_t> buffer, std::uint32_t count,
                      std::uint32_t* read, bool* again) {
  *again = false;
  const std::size_t skip = device.layout.numbered ? 0 : 1;
  const ssize_t n = ::read(Fd(device), buffer.data() + skip, buffer.size() - skip);
  if (n >= 0) {
    if (skip == 1) buffer[0] = 0;
    *read = static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(skip);
    return Settle(*read == count ? Outcome::kDone : Outcome::kShort);
  }
  if (errno == EAGAIN || errno == EINTR) {
    *again = true;
    return Outcome::kDone;
  }
  return Settle(GoneError(errno) ? Outcome::kDeviceGone : Outcome::kFailed);
}

Outcome Read(Device& device, std::span<std::uint8_t> buffer, std::uint32_t count,
             std::uint32_t* read, std::uint32_t waitMs) {
  if (buffer.size() < 2) return Settle(Outcome::kFailed);
  // A signal does not restart the bound: the time left is taken from the deadline.
  const std::int64_t deadline = NowNs() + waitMs * kNsPerMs;
  for (;;) {
    const std::int64_t left = deadline - NowNs();
    if (left <= 0) return Settle(Outcome::kTimedOut);
    pollfd p{Fd(device), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>((left + kNsPerMs - 1) / kNsPerMs));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Settle(Outcome::kWaitFailed);
    }
    if (ready == 0) continue;  // the deadline decides
    if (p.revents & POLLNVAL) return Settle(Outcome::kWaitFailed);
    if (p.revents & POLLIN) {
      bool again = false;
      const Outcome outcome = ReadAvailable(device, buffer, count, read, &again);
      if (!again) return outcome;
      continue;
    }
    if (p.revents & (POLLERR | POLLHUP)) return Settle(Outcome::kDeviceGone);
  }
}

void Close(Device& device) {
  ::close(Fd(device));
  device.state = DeviceOpenState::kClosed;
  device.file = os::kInvalidHandle;
}

bool DeviceGone() { return g_deviceGone; }

// A pulled-out node hangs up on the files opened on it, even when a new device has taken its
// name since; asking costs no report.
bool StillPresent(const Device& device) {
  pollfd p{Fd(device), POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return true;  // cannot tell: the next exchange will
  return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

constexpr Backend kHidraw{
    .openMatching = OpenMatching,
    .flush = Flush,
    .write = Write,
    .read = Read,
    .close = Close,
    .deviceGone = DeviceGone,
    .lastWalk = LastWalk,
    .listMatching = ListMatching,
    .stillPresent = StillPresent,
};

}  // namespace
}  // namespace tavro::hid::hidraw

namespace tavro::hid {
const Backend& HidrawHid() { return hidraw::kHidraw; }
}  // namespace tavro::hid
