// SPDX-License-Identifier: BSD-2-Clause
// The FUSE side: a directory of nodes hidrawN (inode N + 2), each a non-seekable direct-I/O
// file whose read, write, poll and ioctl reach the node's current device. The session loop
// runs on a thread of its own and leaves when the stop descriptor is signalled.
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bus_internal.h"

namespace tavro::vhidraw {
namespace {

// The root is inode 1, and node N is inode N + 2, so hidraw0 is inode 2.
constexpr fuse_ino_t kRootInode = FUSE_ROOT_ID;
constexpr fuse_ino_t kFirstNodeInode = 2;
constexpr char kNodePrefix[] = "hidraw";

using Impl = VirtualHidrawBus::Impl;

// Start passes the Impl as the session's user data.
Impl& Bus(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }

int NodeOf(fuse_ino_t inode) {
  // Inodes below 2 map to -1, which names no node.
  return inode >= kFirstNodeInode ? static_cast<int>(inode - kFirstNodeInode) : -1;
}

// A node visible under /dev: added at some time and not hidden.
NodeEntry* VisibleSlot(Impl& bus, fuse_ino_t inode) {
  NodeEntry* slot = bus.FindSlot(NodeOf(inode));
  // A hidden node is treated as absent, so lookup and open fail with ENOENT.
  return slot != nullptr && !slot->hidden ? slot : nullptr;
}

struct stat Attributes(fuse_ino_t inode) {
  // Nodes are 0666 so that any user can open them. The size stays 0, which direct I/O makes
  // harmless.
  struct stat st {};
  st.st_ino = inode;
  if (inode == kRootInode) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | 0666;
    st.st_nlink = 1;
  }
  return st;
}

OpenFile* FileOf(Impl& bus, fuse_file_info* fi) {
  auto it = bus.opens.find(fi->fh);
  return it == bus.opens.end() ? nullptr : it->second.get();
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  const std::string text = name;
  int node = -1;
  // The name must be "hidraw" followed by digits only, under 16 characters in all, which keeps
  // std::stoi within int.
  if (parent == kRootInode && text.rfind(kNodePrefix, 0) == 0 && text.size() > 6 &&
      text.find_first_not_of("0123456789", 6) == std::string::npos && text.size() < 16) {
    node = std::stoi(text.substr(6));
  }
  NodeEntry* slot = node >= 0 ? bus.FindSlot(node) : nullptr;
  // The round-trip check rejects leading zeros: "hidraw01" parses to 1, but "1" differs from "01".
  if (slot == nullptr || slot->hidden || std::to_string(node) != text.substr(6)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param entry{};
  entry.ino = kFirstNodeInode + static_cast<fuse_ino_t>(node);
  entry.attr = Attributes(entry.ino);
  fuse_reply_entry(req, &entry);  // no caching: plug-ins and hidden nodes show at once
}

void GetAttr(fuse_req_t req, fuse_ino_t inode, fuse_file_info*) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  if (inode != kRootInode && VisibleSlot(bus, inode) == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const struct stat st = Attributes(inode);
  // An attribute time-out of 0 makes the kernel ask again on every use.
  fuse_reply_attr(req, &st, 0);
}

void ReadDir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  if (inode != kRootInode) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  // The listing is rebuilt on every call from the current slots.
  std::vector<std::pair<std::string, fuse_ino_t>> entries = {{".", kRootInode}, {"..", kRootInode}};
  for (auto& [node, slot] : bus.slots) {
    if (!slot.hidden) {
      entries.push_back(
          {kNodePrefix + std::to_string(node), kFirstNodeInode + static_cast<fuse_ino_t>(node)});
    }
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (std::size_t i = static_cast<std::size_t>(offset); i < entries.size(); ++i) {
    const struct stat st = Attributes(entries[i].second);
    const std::size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].first.c_str(), &st,
                          static_cast<off_t>(i + 1));
    // fuse_add_direntry reports the size it needed even when the entry did not fit. The next call
    // resumes from that entry, since offsets are index + 1.
    if (need > size - used) break;
    used += need;
  }
  // A reply of 0 bytes tells the kernel the listing has ended.
  fuse_reply_buf(req, buffer.data(), used);
}

void Open(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  NodeEntry* slot = VisibleSlot(bus, inode);
  if (slot == nullptr) {
    // Opening the root directory gives EISDIR, and a hidden or unknown node gives ENOENT.
    fuse_reply_err(req, inode == kRootInode ? EISDIR : ENOENT);
    return;
  }
  // The scripted open error takes effect before the plug check, so it applies even to an unplugged
  // node.
  if (slot->script.openErrno != 0) {
    fuse_reply_err(req, slot->script.openErrno);
    return;
  }
  // A visible node with no device, or an unplugged one, refuses new opens.
  if (!slot->device || !slot->device->plugged) {
    fuse_reply_err(req, ENODEV);
    return;
  }
  auto file = std::make_unique<OpenFile>();
  // Open ids start at 1 and are never reused, so 0 in activeOpen means no open.
  file->id = bus.nextOpenId++;
  file->device = slot->device;
  // The device keeps a raw pointer. Release takes it out before the OpenFile is freed.
  slot->device->opens.push_back(file.get());
  ++slot->stats.opens;
  ++slot->stats.openFiles;
  fi->fh = file->id;
  // Direct I/O sends every read and write to the handlers with the caller's size, bypassing the
  // page cache. Offsets are ignored.
  fi->direct_io = 1;
  fi->nonseekable = 1;
  // No FLUSH on close: a test process that dies with nodes of its own mount open would
  // otherwise wait forever in close() for a server thread that is gone.
  fi->noflush = 1;
  bus.opens.emplace(file->id, std::move(file));
  fuse_reply_open(req, fi);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  // An unknown handle still gets a success reply.
  if (OpenFile* file = FileOf(bus, fi)) {
    auto& list = file->device->opens;
    list.erase(std::remove(list.begin(), list.end(), file), list.end());
    --file->device->slot->stats.openFiles;
    // Parked reads fail with EBADF, since once the file is freed nothing would answer them.
    for (const PendingRead& r : file->readers) fuse_reply_err(r.req, EBADF);
    if (file->poll != nullptr) fuse_pollhandle_destroy(file->poll);
    // The OpenFile is freed here. Its plug-in survives while the slot or a timer still holds it.
    bus.opens.erase(fi->fh);
  }
  fuse_reply_err(req, 0);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  OpenFile* file = FileOf(bus, fi);
  if (file == nullptr) {
    fuse_reply_err(req, EBADF);
    return;
  }
  // The file's O_NONBLOCK flag decides whether a read on an empty queue fails with EAGAIN or
  // waits.
  bus.Read(*file, req, size, (fi->flags & O_NONBLOCK) != 0);
}

void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t, fuse_file_info* fi) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  OpenFile* file = FileOf(bus, fi);
  if (file == nullptr) {
    fuse_reply_err(req, EBADF);
    return;
  }
  bus.Write(*file, req, data, size);
}

void Poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* handle) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  OpenFile* file = FileOf(bus, fi);
  if (file == nullptr) {
    if (handle != nullptr) fuse_pollhandle_destroy(handle);
    fuse_reply_err(req, EBADF);
    return;
  }
  if (handle != nullptr) {
    // Only the newest handle is kept, and an older one is destroyed unnotified.
    if (file->poll != nullptr) fuse_pollhandle_destroy(file->poll);
    file->poll = handle;
  }
  // A file always reports writable, because writes to a busy device are queued, not refused.
  unsigned events = POLLOUT | POLLWRNORM;
  if (!file->queue.empty()) events |= POLLIN | POLLRDNORM;
  // After an unplug, POLLERR and POLLHUP are reported alongside any POLLIN for reports still
  // queued.
  if (!file->device->plugged) events |= POLLERR | POLLHUP;
  fuse_reply_poll(req, events);
}

bool IsRawName(unsigned int command) {
  // HIDIOCGRAWNAME carries the buffer length in its size field. Matching on type, number and
  // direction only accepts any length.
  return _IOC_TYPE(command) == 'H' && _IOC_NR(command) == _IOC_NR(HIDIOCGRAWNAME(0)) &&
         _IOC_DIR(command) == _IOC_READ;
}

void Ioctl(fuse_req_t req, fuse_ino_t, unsigned int command, void*, fuse_file_info* fi,
           unsigned flags, const void*, size_t, size_t outSize) {
  Impl& bus = Bus(req);
  std::lock_guard lock(bus.mutex);
  OpenFile* file = FileOf(bus, fi);
  // 32-bit compat ioctls get ENOSYS.
  if (file == nullptr || (flags & FUSE_IOCTL_COMPAT) != 0) {
    fuse_reply_err(req, file == nullptr ? EBADF : ENOSYS);
    return;
  }
  const PlugIn& device = *file->device;
  if (!device.plugged) {
    fuse_reply_err(req, ENODEV);
    return;
  }
  const DeviceSpec& spec = device.slot->spec;
  if (command == HIDIOCGRAWINFO) {
    const Script& script = device.slot->script;
    hidraw_devinfo info{};
    info.bustype = spec.bus;
    // Scripted ids, when not 0, override the spec's ids in the raw info alone, not in sysfs. The
    // casts fit the kernel struct's signed fields.
    info.vendor =
        static_cast<__s16>(script.rawInfoVendor != 0 ? script.rawInfoVendor : spec.vendor);
    info.product =
        static_cast<__s16>(script.rawInfoProduct != 0 ? script.rawInfoProduct : spec.product);
    fuse_reply_ioctl(req, 0, &info, sizeof info);
  } else if (command == HIDIOCGRDESCSIZE) {
    const int size = static_cast<int>(device.descriptor.size());
    fuse_reply_ioctl(req, 0, &size, sizeof size);
  } else if (command == HIDIOCGRDESC) {
    // FUSE passes no input for a read-only ioctl, so the caller's size is not known here:
    // the whole descriptor comes back, its size in the size field.
    auto out = std::make_unique<hidraw_report_descriptor>();
    std::memset(out.get(), 0, sizeof *out);
    out->size = static_cast<__u32>(device.descriptor.size());
    std::memcpy(out->value, device.descriptor.data(), device.descriptor.size());
    fuse_reply_ioctl(req, 0, out.get(), sizeof *out);
  } else if (IsRawName(command)) {
    std::string name = spec.name;
    name.push_back('\0');
    const std::size_t size = std::min(outSize, name.size());
    // The result is the byte count including the NUL. With a smaller outSize, the name is cut to
    // outSize bytes and may lack the NUL.
    fuse_reply_ioctl(req, static_cast<int>(size), name.data(), size);
  } else {
    fuse_reply_err(req, ENOTTY);
  }
}

const fuse_lowlevel_ops kOperations = [] {
  fuse_lowlevel_ops ops{};
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.release = Release;
  ops.read = Read;
  ops.write = Write;
  ops.poll = Poll;
  ops.ioctl = Ioctl;
  return ops;
}();

}  // namespace

bool VirtualHidrawBus::Impl::Start(std::string* error) {
  const std::string devRoot = root + "/dev";
  struct stat st;
  // A mount whose serving process died fails stat with ENOTCONN. It is detached lazily so the
  // mount point can be used again.
  if (stat(devRoot.c_str(), &st) != 0 && errno == ENOTCONN) {
    umount2(devRoot.c_str(), MNT_DETACH);  // left by a process that died serving it
  }
  std::error_code ec;
  std::filesystem::create_directories(devRoot, ec);
  if (ec) {
    *error = "cannot create " + devRoot + ": " + ec.message();
    return false;
  }
  if (!sysfs.Create(error)) return false;

  std::string options = "fsname=tavro-vhidraw,subtype=vhidraw";
  // allow_other is only asked for as root. Otherwise only the mounting user reaches the nodes.
  if (geteuid() == 0) options += ",allow_other";  // the kit's users need not be root
  const char* argv[] = {"tavro-vhidraw", "-o", options.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  // `this` is the user data that Bus recovers in each handler.
  session = fuse_session_new(&args, &kOperations, sizeof kOperations, this);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    *error = "cannot start a FUSE session";
    return false;
  }
  if (fuse_session_mount(session, devRoot.c_str()) != 0) {
    *error = "cannot mount FUSE at " + devRoot +
             " (needs /dev/fuse and root, or fusermount3 with user_allow_other)";
    // Later failures leave the session, mount and eventfd for Stop to tear down, since Stop checks
    // each.
    return false;
  }
  mounted = true;
  stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  // Both threads run until Stop. Handlers and timer jobs then share `mutex`.
  loopThread = std::thread([this] { RunLoop(); });
  timerThread = std::thread([this] { RunTimers(); });
  return true;
}

void VirtualHidrawBus::Impl::RunLoop() {
  fuse_buf buffer{};
  // Polling the stop eventfd as well lets Stop wake a loop that has no requests to read.
  pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (!fuse_session_exited(session)) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop signal wins over pending requests, which are then left unread.
    if (fds[1].revents != 0) break;
    const int got = fuse_session_receive_buf(session, &buffer);
    if (got == -EINTR || got == -EAGAIN) continue;
    // A result of 0 or an error means the kernel side is gone.
    if (got <= 0) break;  // unmounted
    fuse_session_process_buf(session, &buffer);
  }
  // fuse_session_receive_buf allocates the buffer and reuses it across calls, so it is freed once
  // here.
  std::free(buffer.mem);
}

void VirtualHidrawBus::Impl::Stop() {
  {
    std::lock_guard lock(mutex);
    // `stopping` is set under the mutex, then waiters are woken, so the timer thread sees it.
    stopping = true;
  }
  timersChanged.notify_all();
  // The timer thread ends first, so no job runs during the teardown below. The eventfd write then
  // wakes the loop.
  if (timerThread.joinable()) timerThread.join();
  if (loopThread.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(stopFd, &one, sizeof one);
    loopThread.join();
  }
  {
    // Whatever still waits gets its answer before the session goes.
    std::lock_guard lock(mutex);
    // With both threads gone, each device is unplugged, so queued writes and parked reads get
    // their replies before the session is destroyed.
    for (auto& [node, slot] : slots) {
      if (slot.device) UnplugDevice(*slot.device);
    }
    for (auto& [id, file] : opens) {
      // Remaining poll handles are destroyed without a notification.
      if (file->poll != nullptr) fuse_pollhandle_destroy(file->poll);
      file->poll = nullptr;
    }
  }
  if (session != nullptr) {
    if (mounted) fuse_session_unmount(session);
    fuse_session_destroy(session);  // closes /dev/fuse: files still open fail from now on
    session = nullptr;
  }
  if (stopFd >= 0) close(stopFd);
  stopFd = -1;
  // The sysfs tree is removed, and then the dev mount point, which std::filesystem::remove deletes
  // only if empty.
  sysfs.RemoveAll();
  std::error_code ignored;
  std::filesystem::remove(root + "/dev", ignored);
}

}  // namespace tavro::vhidraw
