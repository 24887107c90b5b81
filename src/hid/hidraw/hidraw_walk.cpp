// SPDX-License-Identifier: BSD-2-Clause
// The hidraw walk: sysfs without libudev. Each class/hidraw/hidrawN names the HID device's
// identifiers in device/uevent (HID_ID) and its node in its own uevent (DEVNAME); the nodes
// are visited in numeric order, whatever order the directory lists them in.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hid/hidraw/hidraw_internal.h"
#include "hid/hidraw/hidraw_parse.h"

#ifndef TAVRO_HIDRAW_SYSFS_DEFAULT
#define TAVRO_HIDRAW_SYSFS_DEFAULT "/sys"
#endif
#ifndef TAVRO_HIDRAW_DEV_DEFAULT
#define TAVRO_HIDRAW_DEV_DEFAULT "/dev"
#endif

namespace tavro::hid::hidraw {
namespace {

using Path = std::array<char, 4096>;
constexpr int kMaxNodes = 1024;  // class entries examined per walk
constexpr std::size_t kMaxUevent = 4096;

WalkNotes g_notes{};

// The roots come from the environment only for ordinary processes (secure_getenv).
const char* Root(const char* variable, const char* fallback) {
  const char* value = ::secure_getenv(variable);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

template <typename... Args>
bool Format(Path& path, const char* format, Args... args) {
  const int n = std::snprintf(path.data(), path.size(), format, args...);
  return n > 0 && static_cast<std::size_t>(n) < path.size();
}

// Reads a small file whole; the number of bytes, or -1 with errno set.
ssize_t ReadSmallFile(const char* path, std::span<char> buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return static_cast<ssize_t>(total);
}

// The numbers N of class/hidraw/hidrawN, ascending; -1 when the class folder cannot be read.
int ListNodes(const char* classDir, std::array<unsigned, kMaxNodes>& numbers, int* dropped) {
  DIR* dir = ::opendir(classDir);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() <= 6 || name.substr(0, 6) != "hidraw") continue;
    std::string_view digits = name.substr(6);
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    unsigned number = 0;
    for (char c : digits) number = number * 10 + static_cast<unsigned>(c - '0');
    if (count == kMaxNodes) {
      ++*dropped;
      continue;
    }
    numbers[static_cast<std::size_t>(count++)] = number;
  }
  ::closedir(dir);
  std::sort(numbers.begin(), numbers.begin() + count);
  return count;
}

// The node's name or path in a note, cut to fit and NUL-terminated.
void NameNote(NodeNote& note, const char* node) {
  const std::size_t length = ::strnlen(node, note.node.size() - 1);
  std::memcpy(note.node.data(), node, length);
  note.node[length] = '\0';
}

NodeNote* AddNote(const char* node) {
  if (g_notes.count == kMaxWalkNotes) {
    ++g_notes.dropped;
    return nullptr;
  }
  NodeNote& note = g_notes.notes[static_cast<std::size_t>(g_notes.count++)];
  note = NodeNote{};
  NameNote(note, node);
  return &note;
}

void Note(NodeNote* note, NodeFinding finding, int error = 0) {
  if (note == nullptr) return;
  note->finding = finding;
  note->systemError = error;
}

// The descriptor from sysfs, or else from the node itself. 0, or the system's error number
// (EINVAL for a descriptor that does not parse).
int ReadLayout(int fd, const char* nodeDir, ReportLayout* layout) {
  hidraw_report_descriptor descriptor{};
  std::size_t size = 0;
  Path path;
  const ssize_t n =
      Format(path, "%s/device/report_descriptor", nodeDir)
          ? ReadSmallFile(path.data(), std::span(reinterpret_cast<char*>(descriptor.value),
                                                 HID_MAX_DESCRIPTOR_SIZE))
          : -1;
  if (n > 0) {
    size = static_cast<std::size_t>(n);
  } else {
    int asked = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &asked) != 0) return errno;
    if (asked <= 0 || asked > HID_MAX_DESCRIPTOR_SIZE) return EINVAL;
    descriptor.size = static_cast<std::uint32_t>(asked);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) != 0) return errno;
    size = descriptor.size;
  }
  return ParseReportDescriptor(std::span(descriptor.value, size), layout) ? 0 : EINVAL;
}

// The opened node must be the device sysfs described: between the two looks it may have been
// unplugged and another device plugged in under the same number. 0, or the system's error
// number; ENODEV when the node names other identifiers. A file that is not a device node
// (the walk's stand-ins in tests) has no identifiers of its own: sysfs's stand.
int CheckIdentity(int fd, const HidIdentity& id) {
  hidraw_devinfo info{};
  if (::ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
    const int error = errno;
    struct stat st {};
    const bool plainFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return error == ENOTTY && plainFile ? 0 : error;
  }
  const bool same = static_cast<std::uint16_t>(info.vendor) == id.vendor &&
                    static_cast<std::uint16_t>(info.product) == id.product;
  return same ? 0 : ENODEV;
}

}  // namespace

int OpenMatching(const DeviceFilter& filter, std::span<Device> devices) {
  g_notes = WalkNotes{};
  const char* sysfs = Root("TAVRO_HIDRAW_SYSFS", TAVRO_HIDRAW_SYSFS_DEFAULT);
  const char* dev = Root("TAVRO_HIDRAW_DEV", TAVRO_HIDRAW_DEV_DEFAULT);
  Path classDir;
  if (!Format(classDir, "%s/class/hidraw", sysfs)) {
    g_notes.noDeviceClass = true;
    return 0;
  }
  std::array<unsigned, kMaxNodes> numbers{};
  const int listed = ListNodes(classDir.data(), numbers, &g_notes.dropped);
  if (listed < 0) {
    g_notes.noDeviceClass = true;
    return 0;
  }

  int opened = 0;
  for (int i = 0; i < listed && static_cast<std::size_t>(opened) < devices.size(); ++i) {
    Path nodeDir;
    Path file;
    Path node;
    std::array<char, kMaxUevent> uevent{};
    if (!Format(nodeDir, "%s/hidraw%u", classDir.data(), numbers[static_cast<std::size_t>(i)]))
      continue;
    NodeNote* note = AddNote(nodeDir.data() + std::strlen(classDir.data()) + 1);

    HidIdentity id;
    ssize_t n =
        Format(file, "%s/device/uevent", nodeDir.data()) ? ReadSmallFile(file.data(), uevent) : -1;
    if (n < 0 || !ParseHidId(std::string_view(uevent.data(), static_cast<std::size_t>(n)), &id)) {
      Note(note, NodeFinding::kNoIdentity, n < 0 ? errno : 0);
      continue;
    }
    if (note != nullptr) {
      note->vendor = static_cast<std::uint16_t>(id.vendor);
      note->product = static_cast<std::uint16_t>(id.product);
    }
    if (!FilterMatches(filter, id.vendor, id.product)) {
      Note(note, NodeFinding::kNotMatching);
      continue;
    }

    n = Format(file, "%s/uevent", nodeDir.data()) ? ReadSmallFile(file.data(), uevent) : -1;
    std::string_view name =
        n < 0 ? std::string_view{}
              : ParseDevName(std::string_view(uevent.data(), static_cast<std::size_t>(n)));
    if (name.empty() || !Format(node, "%s/%.*s", dev, static_cast<int>(name.size()), name.data())) {
      Note(note, NodeFinding::kNoNodeName, n < 0 ? errno : 0);
      continue;
    }
    if (note != nullptr) NameNote(*note, node.data());

    // Non-blocking: reads wait in poll, bounded; writes are synchronous all the same.
    const int fd = ::open(node.data(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      Note(note,
           error == EACCES || error == EPERM ? NodeFinding::kOpenDenied : NodeFinding::kOpenFailed,
           error);
      continue;
    }
    if (const int error = CheckIdentity(fd, id); error != 0) {
      Note(note, NodeFinding::kOtherDevice, error);
      ::close(fd);
      continue;
    }
    ReportLayout layout;
    if (const int error = ReadLayout(fd, nodeDir.data(), &layout); error != 0) {
      Note(note, NodeFinding::kNoDescriptor, error);
      ::close(fd);
      continue;
    }
    Device& device = devices[static_cast<std::size_t>(opened++)];
    device = Device{};
    device.state = DeviceOpenState::kOpen;
    device.file = fd;
    device.layout = layout;
    CopyDevicePath(node.data(), device.path);
    Note(note, NodeFinding::kOpened);
  }
  return opened;
}

const WalkNotes& LastWalk() { return g_notes; }

// The same walk for a listing: no notes, nothing kept open; a node is opened and closed again
// only to learn its access. Uses nothing but the stack, so it runs beside the other calls.
int ListMatching(const DeviceFilter& filter, std::span<PresentDevice> present, bool probeAccess) {
  const char* sysfs = Root("TAVRO_HIDRAW_SYSFS", TAVRO_HIDRAW_SYSFS_DEFAULT);
  const char* dev = Root("TAVRO_HIDRAW_DEV", TAVRO_HIDRAW_DEV_DEFAULT);
  Path classDir;
  if (!Format(classDir, "%s/class/hidraw", sysfs)) return 0;
  std::array<unsigned, kMaxNodes> numbers{};
  int dropped = 0;
  const int listed = ListNodes(classDir.data(), numbers, &dropped);

  int found = 0;
  for (int i = 0; i < listed && static_cast<std::size_t>(found) < present.size(); ++i) {
    Path nodeDir;
    Path file;
    Path node;
    std::array<char, kMaxUevent> uevent{};
    if (!Format(nodeDir, "%s/hidraw%u", classDir.data(), numbers[static_cast<std::size_t>(i)]))
      continue;
    HidIdentity id;
    ssize_t n =
        Format(file, "%s/device/uevent", nodeDir.data()) ? ReadSmallFile(file.data(), uevent) : -1;
    if (n < 0 || !ParseHidId(std::string_view(uevent.data(), static_cast<std::size_t>(n)), &id) ||
        !FilterMatches(filter, id.vendor, id.product))
      continue;
    n = Format(file, "%s/uevent", nodeDir.data()) ? ReadSmallFile(file.data(), uevent) : -1;
    std::string_view name =
        n < 0 ? std::string_view{}
              : ParseDevName(std::string_view(uevent.data(), static_cast<std::size_t>(n)));
    if (name.empty() || !Format(node, "%s/%.*s", dev, static_cast<int>(name.size()), name.data()))
      continue;

    PresentDevice& device = present[static_cast<std::size_t>(found++)];
    device = PresentDevice{};
    device.vendor = static_cast<std::uint16_t>(id.vendor);
    device.product = static_cast<std::uint16_t>(id.product);
    CopyDevicePath(node.data(), device.path);
    if (!probeAccess) continue;
    const int fd = ::open(node.data(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
    } else {
      device.access = errno == EACCES || errno == EPERM ? Access::kDenied : Access::kUnavailable;
    }
  }
  return found;
}

}  // namespace tavro::hid::hidraw
