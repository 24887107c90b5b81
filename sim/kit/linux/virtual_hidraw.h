// SPDX-License-Identifier: BSD-2-Clause
// Virtual hidraw devices for tests and the Linux token kit: a fake sysfs tree under ROOT/sys
// and device nodes ROOT/dev/hidrawN served through FUSE by a thread of this process.
//
// The nodes behave as the kernel's hidraw does for a USB HID device:
//  - one read returns one input report, cut to the caller's buffer; without report IDs the
//    report comes without an ID byte (529 bytes), with them the ID byte comes first;
//  - a write takes the report ID first (0 for a device without report IDs) and returns the
//    count written; it completes when the device takes the report, which a device busy with
//    a late answer does only when done (at most 5 s, then ETIMEDOUT);
//  - every open file gets its own copy of every input report (at most 64 queued);
//  - poll: always writable, readable while reports are queued, POLLERR|POLLHUP once unplugged;
//  - unplugged: queued reports are still read, then read fails with EIO; write, ioctl and a
//    new open fail with ENODEV;
//  - ioctl HIDIOCGRAWINFO, HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCGRAWNAME.
// Nodes are regular files to stat(), not character devices (FUSE serves files).
//
// Serving in-process has one trap: a request the kernel has handed to the server is waited
// for without end, even by a dying process. A process that dies while one of its threads is
// in a blocking read, or in a write to a node busy with a late answer, cannot exit. Keep
// such calls in tests that cannot crash meanwhile, or serve from another process
// (tavro-vtoken). Files opened here never send FLUSH, so dying with nodes open is safe; the
// dead mount left behind is detached by the next Mount() at the same root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "token/software_token.h"

namespace tavro::vhidraw {

inline constexpr std::uint16_t kBusUsb = 0x0003;
inline constexpr std::uint8_t kNumberedReportId = 1;  // the ID a numbered descriptor declares
inline constexpr std::size_t kTokenReportData = 529;  // one frame, without the report ID

enum class Descriptor {
  kUnnumbered,  // no report IDs: reads give 529 bytes, writes take ID 0 and 529 bytes
  kNumbered,    // report ID 1: reads and writes carry the ID byte (530 bytes)
};

enum class Model {
  kToken,     // the software token answers each 529-byte request
  kMute,      // takes every report, answers none (also a HID device that is not a token)
  kAnswer64,  // the token answers, but each answer report is cut to 64 bytes
};

struct DeviceSpec {
  std::uint16_t vendor = 0x2E41;
  std::uint16_t product = 0x7A15;
  std::uint16_t bus = kBusUsb;
  Descriptor descriptor = Descriptor::kUnnumbered;
  Model model = Model::kToken;
  std::size_t reportData = kTokenReportData;  // report size the descriptor declares
  std::string name = "Tavro virtual token";
  // The token behind kToken and kAnswer64; a fresh in-memory token when null. One session
  // per token, as a USB token has a single per-device key for whoever talks to it.
  std::shared_ptr<sim::SoftwareToken> token = nullptr;
};

// Scripted behaviour of a node, changeable at any time.
struct Script {
  bool mute = false;                // take requests, answer none
  std::uint32_t lateMs = 0;         // answer this much later, taking no other report meanwhile
  bool lateOnce = false;            //   only the next request is late
  int writeErrno = 0;               // every write fails with this errno and reaches nothing
  std::size_t writeCount = 0;       // writes report this count taken (a short write) and the
                                    // device gets nothing; 0: the whole report
  bool unplugOnRequest = false;     // the next request unplugs the device, unanswered,
  std::uint32_t unplugDelayMs = 0;  // this long after it was taken
  int openErrno = 0;                // open fails with this errno (EACCES: no permission)
  // HIDIOCGRAWINFO names these instead of the plug-in's identifiers, which sysfs keeps:
  // another device plugged in under the node's number between a walk's two looks (0: the same).
  std::uint16_t rawInfoVendor = 0;
  std::uint16_t rawInfoProduct = 0;
};

struct NodeStats {
  bool plugged = false;
  std::uint32_t opens = 0;      // open() calls that succeeded
  std::uint32_t openFiles = 0;  // files open now
  std::uint32_t writes = 0;     // write() calls
  std::uint32_t requests = 0;   // reports the device took
  std::uint32_t answers = 0;    // input reports it produced
  std::uint32_t dropped = 0;    // requests taken and never answered
  std::uint32_t reads = 0;      // reports read
  std::uint32_t overlaps = 0;   // requests from one open while another open's was served
};

class VirtualHidrawBus {
 public:
  // Creates ROOT/sys/class/hidraw and ROOT/dev (and ROOT), and mounts ROOT/dev. Null with a
  // message in *error when FUSE cannot be mounted (no /dev/fuse access, not root, ...).
  static std::unique_ptr<VirtualHidrawBus> Mount(const std::string& root, std::string* error);
  // Unmounts (open files then fail with ENOTCONN) and removes ROOT/sys and ROOT/dev.
  ~VirtualHidrawBus();
  VirtualHidrawBus(const VirtualHidrawBus&) = delete;
  VirtualHidrawBus& operator=(const VirtualHidrawBus&) = delete;

  std::string SysfsRoot() const;  // ROOT/sys
  std::string DevRoot() const;    // ROOT/dev

  // Plugs in hidrawN. False when N is negative or already plugged in.
  bool Add(int node, const DeviceSpec& spec);
  // Pulls hidrawN out: its sysfs entry goes, its /dev node refuses opens with ENODEV.
  bool Unplug(int node);
  // Plugs hidrawN in again: same spec and token (with its stored data), a new device; files
  // opened before stay dead. The token object is kept, and with it its session, which a
  // real token would lose; a host keys a newly found token afresh anyway.
  bool Replug(int node);
  std::vector<int> Nodes() const;  // every node ever added, in numeric order

  void SetScript(int node, const Script& script);
  Script ScriptOf(int node) const;  // as it stands: a one-time fault is gone once used
  // Every answer is held this long after its request (default 0).
  void SetHoldMs(std::uint32_t ms);
  NodeStats Stats(int node) const;
  // A copy of the token's state (lasting data and its one session); nothing for a mute node.
  std::optional<sim::TokenState> TokenState(int node) const;
  // How the token answers its next key handshakes; false for a mute node.
  bool SetTokenHandshake(int node, sim::Handshake mode);
  std::optional<sim::Handshake> TokenHandshake(int node) const;

  // Oddities of sysfs that the enumeration must survive.
  void SetClassFolderPresent(bool present);      // no ROOT/sys/class/hidraw at all
  void SetDevNodeHidden(int node, bool hidden);  // listed in sysfs, no /dev node

  struct Impl;

 private:
  explicit VirtualHidrawBus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::vhidraw
