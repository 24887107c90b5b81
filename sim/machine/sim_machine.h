// SPDX-License-Identifier: BSD-2-Clause
// A simulated Windows machine for tests and the tool: its OS layer, its system libraries
// ("hid.dll", "SetupApi.dll", "ADVAPI32.DLL"), virtual HID devices driven by device models,
// a virtual clock, seedable random bytes, named locks, and a fault hook wherever the real
// system can fail. Portable C++ without system headers; single-threaded.
//
// One Machine at a time: the OS table it installs holds plain function pointers that reach
// the live machine through a process-wide pointer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/windows_ops.h"

namespace tavro::sim {

using Report = std::vector<std::uint8_t>;

// A device's behaviour: called for each output report written to it (report ID first);
// pushes the input reports it answers with onto `input` (0 or more).
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  virtual void OnOutputReport(std::span<const std::uint8_t> report,
                              std::deque<std::vector<std::uint8_t>>& input) = 0;
};

// Takes every report and never answers.
class SilentModel : public DeviceModel {
 public:
  void OnOutputReport(std::span<const std::uint8_t>, std::deque<Report>&) override {}
};

// Answers every output report with a copy of itself, byte 0 replaced by `reportId`.
class EchoModel : public DeviceModel {
 public:
  explicit EchoModel(std::uint8_t reportId = 0) : reportId_(reportId) {}
  void OnOutputReport(std::span<const std::uint8_t> report, std::deque<Report>& input) override;

 private:
  std::uint8_t reportId_;
};

// Answers each output report with the next report of a list given up front (nothing once
// the list is used up).
class CannedModel : public DeviceModel {
 public:
  CannedModel() = default;
  explicit CannedModel(std::vector<Report> answers);
  void Add(Report answer) { answers_.push_back(std::move(answer)); }
  void OnOutputReport(std::span<const std::uint8_t> report, std::deque<Report>& input) override;

 private:
  std::deque<Report> answers_;
};

// System error codes the machine reports.
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorNotEnoughMemory = 8;
inline constexpr std::int32_t kErrorGenFailure = 31;
inline constexpr std::int32_t kErrorInvalidParameter = 87;
inline constexpr std::int32_t kErrorInsufficientBuffer = 122;
inline constexpr std::int32_t kErrorModNotFound = 126;
inline constexpr std::int32_t kErrorProcNotFound = 127;
inline constexpr std::int32_t kErrorNoMoreItems = 259;
inline constexpr std::int32_t kErrorIoPending = 997;
inline constexpr std::int32_t kErrorDeviceNotConnected = 1167;
inline constexpr std::int32_t kErrorInvalidUserBuffer = 1784;

// What can go wrong with one device. Each flag holds until it is reset.
struct DeviceFaults {
  bool detailFails = false;           // SetupDiGetDeviceInterfaceDetailA false
  bool openRefused = false;           // CreateFileA gives the invalid handle (access denied)
  bool attributesUnreadable = false;  // HidD_GetAttributes false
  bool flushFails = false;            // HidD_FlushQueue false
  bool writeRefused = false;          // refused at start: never completes, the wait runs out
  bool readRefused = false;           // the same for reads (queued input stays queued)
  std::uint32_t writeShortBy = 0;     // a write completes with this many bytes fewer
  std::uint32_t readShortBy = 0;      // a read completes with this many bytes fewer
  std::optional<std::uint8_t> inputReportId;     // byte 0 of every input report read
  std::int32_t refusalError = kErrorGenFailure;  // last error of a refused transfer
};

// What can go wrong on the machine as a whole.
struct MachineFaults {
  bool eventCreationFails = false;     // CreateEventA gives 0
  bool classDevsFails = false;         // SetupDiGetClassDevsA gives the invalid handle
  bool waitFails = false;              // every wait on a transfer fails (not a time-out)
  int lockCreationFails = 0;           // 1, 2 or 3: the named lock's creation fails at that step
  bool randomFails = false;            // SystemFunction036 reports failure, the buffer zeroed
  std::deque<os::LockWait> lockWaits;  // scripted outcomes of the next lock waits
};

enum class HandleKind { kDevice, kEvent, kDeviceInfoSet, kLock };

// Which system library a registered module stands for (its entry points).
enum class Library { kHid, kSetupApi, kAdvapi };

// Where a library file lies. System libraries are looked for in the system directory only,
// private ones beside the program and then beside the library itself; a file anywhere else
// (the current directory, a folder on PATH) must never be loaded.
enum class ModulePlace {
  kSystemDirectory,
  kBesideProgram,
  kBesideLibrary,
  kCurrentDirectory,
  kSearchPath
};

class Machine {
 public:
  // Installs itself as the OS layer, both tables (os::InstallOs, os::InstallWindowsOs). That
  // starts a new OS generation, so the library's HID binding, random source and exchange lock
  // are made again on this machine.
  Machine();
  // Uninstalls both tables, another new generation.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The live machine (nullptr when none).
  static Machine* Current();

  // --- Devices -------------------------------------------------------------------------
  // Returns the id; interfaces are listed in insertion order. A null model never answers.
  int AddDevice(std::uint16_t vendor, std::uint16_t product,
                std::shared_ptr<DeviceModel> model = nullptr);
  void Unplug(int id);  // gone from walks; later transfers and calls fail, last error 1167
  void Replug(int id);
  bool Plugged(int id) const;
  const std::string& DevicePath(int id) const;
  void SetDevicePath(int id, std::string path);
  DeviceFaults& FaultsOf(int id);
  // An input report arriving from the device, as if unasked (goes to every open handle).
  void QueueInput(int id, Report report);
  // Input reports waiting on the device's open handles (summed).
  std::size_t PendingInput(int id) const;
  // Every output report written to the device, in order, as written (report ID first).
  const std::vector<Report>& WrittenReports(int id) const;
  int OpenHandlesTo(int id) const;
  // How often the device was opened (successfully), ever.
  int OpensOf(int id) const { return devices_.at(id).opens; }
  // The device an open device handle refers to, or -1.
  int DeviceOfHandle(os::Handle handle) const;
  std::size_t DeviceCount() const { return devices_.size(); }

  // --- Modules -------------------------------------------------------------------------
  // The system libraries are registered at start. A module made missing cannot be loaded
  // (a module already loaded keeps working). AddModule registers or replaces a library
  // under a name, without the listed entry points: without a place it replaces the library
  // of that name where it lies, or registers one beside the program; with one, it replaces
  // or registers the library of that name in that place.
  void SetModuleMissing(std::string_view name, bool missing = true);
  void AddModule(std::string_view name, Library library, std::vector<std::string> missing = {},
                 std::optional<ModulePlace> place = std::nullopt);
  // Names asked of either module loader, in order (also the failed ones).
  const std::vector<std::string>& LoadLog() const { return loadLog_; }
  int LoadCount() const { return static_cast<int>(loadLog_.size()); }
  int LookupCount() const { return lookups_; }

  // --- Clock, random, time -------------------------------------------------------------
  std::uint32_t Now() const { return now_; }  // virtual milliseconds
  void Advance(std::uint32_t ms) { now_ += ms; }
  void Seed(std::uint64_t seed);  // SystemFunction036 becomes deterministic
  // The next bytes drawn from SystemFunction036, before the seeded sequence resumes.
  void ScriptRandom(std::vector<std::uint8_t> bytes);
  // Local time at virtual 0; it runs on with the virtual clock.
  void SetLocalTime(os::LocalTime time) { localBase_ = time; }

  // --- Faults, errors, handles ---------------------------------------------------------
  MachineFaults& Faults() { return faults_; }
  std::int32_t LastError() const { return lastError_; }
  void SetLastError(std::int32_t error) { lastError_ = error; }
  // Device handles + events + device-info sets + locks open.
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }
  int OpenHandleCount(HandleKind kind) const;

  // --- Named locks ---------------------------------------------------------------------
  // How often the lock is held now (0: free).
  int LockDepth(std::string_view name) const;
  // As if the process holding the lock had ended: the next wait is granted as abandoned.
  void AbandonLock(std::string_view name);

  // Internal: used by the machine's OS table and library entry points.
  struct Impl;

 private:
  struct MachineDevice {
    std::uint16_t vendor;
    std::uint16_t product;
    std::shared_ptr<DeviceModel> model;
    std::string path;
    bool plugged = true;
    DeviceFaults faults;
    std::vector<Report> written;
    int opens = 0;
  };
  struct PendingRead {
    std::uint8_t* buffer;
    std::uint32_t count;
    os::IoRecord* io;
  };
  struct HandleObject {
    explicit HandleObject(HandleKind k) : kind(k) {}
    HandleKind kind;
    int device = -1;                  // kDevice
    std::deque<Report> input;         // kDevice: input reports buffered for this handle
    std::optional<PendingRead> read;  // kDevice: a read waiting for input
    bool signalled = false;           // kEvent
    std::vector<int> members;         // kDeviceInfoSet: device ids listed
    std::string lockName;             // kLock
  };
  struct Module {
    std::string name;
    Library library;
    std::vector<std::string> missing;
    bool absent = false;
    ModulePlace place = ModulePlace::kSystemDirectory;
  };
  struct NamedLock {
    int depth = 0;
    bool abandoned = false;
  };

  friend struct Impl;

  std::vector<MachineDevice> devices_;
  std::map<os::Handle, HandleObject> handles_;
  std::vector<Module> modules_;
  std::vector<std::string> loadLog_;
  int lookups_ = 0;
  std::uint32_t now_ = 0;
  std::uint64_t randomState_ = 0;
  std::deque<std::uint8_t> scriptedRandom_;
  os::LocalTime localBase_{12, 0, 0};
  MachineFaults faults_;
  std::int32_t lastError_ = 0;
  std::map<std::string, NamedLock, std::less<>> locks_;
};

}  // namespace tavro::sim
