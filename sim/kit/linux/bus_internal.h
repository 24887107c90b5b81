// SPDX-License-Identifier: BSD-2-Clause
// The state behind a VirtualHidrawBus. Every field is guarded by `mutex`; FUSE handlers, the
// timer thread and the public methods all take it. Requests that must wait (a read on an
// empty queue without O_NONBLOCK, a write to a busy device) are answered later from whichever
// thread ends the wait, so no handler ever blocks the FUSE loop.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_sysfs.h"
#include "virtual_hidraw.h"

namespace tavro::vhidraw {

using Clock = std::chrono::steady_clock;
using Report = std::vector<std::uint8_t>;

inline constexpr std::size_t kMaxQueuedReports = 64;    // the kernel's per-file buffer
inline constexpr std::size_t kMaxWrite = 16384;         // the kernel's HID_MAX_BUFFER_SIZE
inline constexpr std::uint32_t kWriteTimeoutMs = 5000;  // the kernel's bound on a write

struct NodeEntry;
struct OpenFile;

struct PendingRead {
  fuse_req_t req;
  std::size_t size;
};

struct PendingWrite {
  fuse_req_t req;
  std::uint64_t sequence;  // tells a timed-out wait from a later one
  std::uint64_t openId;
  Report data;
};

// One plug-in of a node: files opened on it die with it.
struct PlugIn {
  NodeEntry* slot;
  bool plugged = true;
  bool busy = false;             // holding a request before answering: takes no other report
  std::uint64_t activeOpen = 0;  // the open whose request is being served
  std::deque<PendingWrite> waiting;
  std::vector<OpenFile*> opens;
  std::vector<std::uint8_t> descriptor;
};

// A node number: what was plugged in there, its script and its counters across plug-ins.
struct NodeEntry {
  int node = 0;
  DeviceSpec spec;
  Script script;
  NodeStats stats;
  bool hidden = false;
  std::shared_ptr<PlugIn> device;
};

struct OpenFile {
  std::uint64_t id = 0;
  std::shared_ptr<PlugIn> device;
  std::deque<Report> queue;
  fuse_pollhandle* poll = nullptr;
  std::deque<PendingRead> readers;
};

struct VirtualHidrawBus::Impl {
  explicit Impl(std::string rootPath);

  // Device behaviour; `mutex` held.
  void Write(OpenFile& open, fuse_req_t req, const char* data, std::size_t size);
  void Take(PlugIn& device, std::uint64_t openId, fuse_req_t req, const Report& data);
  void TakeWaiting(PlugIn& device);
  void Answer(PlugIn& device, const sim::Frame& request);
  void Deliver(PlugIn& device, const Report& report);
  void Read(OpenFile& open, fuse_req_t req, std::size_t size, bool nonBlocking);
  void UnplugDevice(PlugIn& device);
  void Notify(OpenFile& open);
  void Plug(NodeEntry& slot);
  NodeEntry* FindSlot(int node);
  // Runs `job` under `mutex` after `ms`.
  void After(std::uint32_t ms, std::function<void()> job);
  void RunTimers();

  bool Start(std::string* error);
  void Stop();
  void RunLoop();

  const std::string root;
  FakeSysfs sysfs;
  std::recursive_mutex mutex;
  std::map<int, NodeEntry> slots;
  std::map<std::uint64_t, std::unique_ptr<OpenFile>> opens;
  std::uint64_t nextOpenId = 1;
  std::uint64_t nextWriteSequence = 1;
  std::uint32_t nextInstance = 1;
  std::uint32_t holdMs = 0;

  std::multimap<Clock::time_point, std::function<void()>> timers;
  std::condition_variable_any timersChanged;
  bool stopping = false;
  std::thread timerThread;

  fuse_session* session = nullptr;
  bool mounted = false;
  int stopFd = -1;
  std::thread loopThread;
};

}  // namespace tavro::vhidraw
