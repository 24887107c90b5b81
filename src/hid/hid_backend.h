// SPDX-License-Identifier: BSD-2-Clause
// The HID backend: what the transport needs of a platform's HID devices, in our own words.
// A backend finds and opens the matching devices, discards their pending input, writes one
// report and reads one report, each bounded, and closes them. The transport turns the
// outcomes into error codes; the backend pushes none.
//
// Two backends: the Windows one (HID and device-setup libraries bound at run time, overlapped
// transfers), written over the OS layer so that the simulated machine drives it, and hidraw
// on Linux. The one in use is installable; by default it is the platform's own.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/os.h"
#include "platform/overlapped_io.h"

namespace tavro {

// Vendor and product identifiers, paired by position (never crossed).
struct DeviceFilter {
  std::array<std::int32_t, 2> vendor;
  std::array<std::int32_t, 2> product;
};

// Whether a device with these identifiers is one the filter asks for. Every backend's walk
// asks this, so that all match alike.
bool FilterMatches(const DeviceFilter& filter, std::uint32_t vendor, std::uint32_t product);

}  // namespace tavro

namespace tavro::hid {

enum class Outcome : std::uint8_t {
  kDone,        // the whole report went or came
  kTimedOut,    // nothing within the bound; the transfer was abandoned
  kWaitFailed,  // the wait itself failed
  kShort,       // a byte count other than the one asked
  kFailed,      // the system refused the transfer
  kDeviceGone,  // the device is no longer connected
};

// How a device numbers its reports, from its report descriptor (hidraw only: Windows hands
// the report ID byte through as it is).
struct ReportLayout {
  bool numbered = false;         // reports carry their ID as byte 0 on the wire
  std::uint8_t inputId = 0;      // the first input report's ID (numbered devices)
  std::uint8_t outputId = 0;     // the first output report's ID (numbered devices)
  std::uint32_t inputBytes = 0;  // that report's size without its ID byte
  std::uint32_t outputBytes = 0;
};

// Room for a device path, the NUL included; longer paths are cut to fit.
inline constexpr std::size_t kDevicePathMax = 240;
using DevicePath = std::array<char, kDevicePathMax>;

// Copies a NUL-terminated path into `out`, cut to fit and NUL-terminated.
void CopyDevicePath(const char* path, DevicePath& out);

// Whether a device record holds an open device. Every system handle or descriptor counts
// as one, 0 included: the state says what the handle cannot.
enum class DeviceOpenState : std::uint8_t {
  kNeverOpened,
  kOpen,
  kClosed,
};

// One device as its backend keeps it. `file` means something only while open.
struct Device {
  DeviceOpenState state = DeviceOpenState::kNeverOpened;
  os::Handle file = 0;
  os::IoRecord io{};  // Windows: the overlapped record and its auto-reset event
  ReportLayout layout{};
  DevicePath path{};  // the platform's path of the device, as the walk found it
};

// Whether a present device could be opened, as a listing learns it.
enum class Access : std::int32_t {
  kOpenable = 0,
  kDenied = 1,       // this user may not open it
  kUnavailable = 2,  // it could not be opened for another reason (in use, gone)
};

// One matching device a listing walk saw, without opening it for an exchange.
struct PresentDevice {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  Access access = Access::kOpenable;  // learnt only when the walk was asked to probe
  DevicePath path{};
};

// What one walk saw of one device node, for telling a user why a token was not found.
enum class NodeFinding : std::uint8_t {
  kOpened,        // matching, opened
  kNotMatching,   // identifiers outside the filter
  kNoIdentity,    // its HID identifiers could not be read
  kNoNodeName,    // its device node's name could not be read
  kOpenDenied,    // matching, but this user may not open the node
  kOpenFailed,    // matching, the node could not be opened for another reason
  kNoDescriptor,  // matching and opened, but its report descriptor could not be read
  kOtherDevice,   // matching in sysfs, but the opened node names other identifiers
};

struct NodeNote {
  std::array<char, 256> node{};  // the device node's path, NUL-terminated, cut to fit
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  NodeFinding finding = NodeFinding::kNotMatching;
  std::int32_t systemError = 0;  // the system's error number where one was given
};

inline constexpr int kMaxWalkNotes = 64;

struct WalkNotes {
  bool noDeviceClass = false;  // the system lists no HID devices at all (hidraw: no class folder)
  std::int32_t count = 0;
  std::int32_t dropped = 0;  // nodes seen beyond kMaxWalkNotes
  std::array<NodeNote, kMaxWalkNotes> notes{};
};

struct Backend {
  // Opens every present device that matches the filter into devices[0], [1], ... in the order
  // the platform lists them, at most devices.size(), each in the open state. Returns how many
  // were opened.
  int (*openMatching)(const DeviceFilter& filter, std::span<Device> devices);
  // Discards whatever input is queued for the device: kDone, kFailed or kDeviceGone.
  Outcome (*flush)(Device& device);
  // Writes one report (its ID in byte 0) of `count` bytes; *written gets the bytes taken.
  Outcome (*write)(Device& device, const std::uint8_t* report, std::uint32_t count,
                   std::uint32_t* written, std::uint32_t waitMs);
  // Reads one report, ID in byte 0, into `buffer`; `count` is the size expected. *read gets
  // the size received (a longer report than expected is not cut to fit where the buffer
  // holds it).
  Outcome (*read)(Device& device, std::span<std::uint8_t> buffer, std::uint32_t count,
                  std::uint32_t* read, std::uint32_t waitMs);
  // Closes an open device and leaves it in the closed state.
  void (*close)(Device& device);
  // Whether the latest failed flush, write or read found its device gone.
  bool (*deviceGone)();
  // What the latest walk saw of each device node (empty where the backend keeps no notes).
  const WalkNotes& (*lastWalk)();
  // Lists the present devices that match the filter into present[0], [1], ... in walk order,
  // at most present.size(); returns how many. Sends nothing, keeps nothing open, records no
  // walk notes, safe to run beside the other operations. With `probeAccess` each device is
  // opened and closed again to learn its access; without, nothing is opened where the path
  // alone tells the identifiers. nullptr: the backend lists nothing.
  int (*listMatching)(const DeviceFilter& filter, std::span<PresentDevice> present,
                      bool probeAccess);
  // Whether an opened device is still the one plugged in at its path (false once it was
  // pulled out, even when another device took its path since). nullptr: always true.
  bool (*stillPresent)(const Device& device);
};

// The backend in use.
const Backend& Hid();
// Installs another backend (nullptr: back to the native one). Done at set-up, not thread-safe.
void InstallHid(const Backend* backend);
// The platform's own: Windows on Windows, hidraw on Linux.
const Backend& NativeHid();
// Over the OS layer's Windows table (modules, files, overlapped transfers); also the
// simulated machine's backend.
const Backend& WindowsHid();
#if defined(__linux__)
const Backend& HidrawHid();
#endif

// What the latest walk of the backend in use saw, for `tavro list`.
const WalkNotes& LastWalkNotes();

}  // namespace tavro::hid
