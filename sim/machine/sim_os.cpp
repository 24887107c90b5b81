// SPDX-License-Identifier: BSD-2-Clause
// The simulated machine's OS layer: kernel objects, transfers, locks and time, all virtual.
#include <algorithm>
#include <cstring>

#include "machine/sim_impl.h"

namespace tavro::sim {

using Impl = Machine::Impl;

// Every request is logged first, failures included; places are tried in the order given and,
// within a place, modules in registration order, skipping any made missing.
os::Module Impl::LoadModule(Machine& m, const char* name, std::span<const ModulePlace> places) {
  m.loadLog_.emplace_back(name);
  // A found module's handle encodes its index: index 2 gives 0x10000000 + 0x20000 = 0x10020000,
  // which FindEntry decodes back to 2.
  for (ModulePlace place : places) {
    for (std::size_t i = 0; i < m.modules_.size(); ++i) {
      const Module& module = m.modules_[i];
      if (module.place == place && SameName(module.name, name) && !module.absent)
        return static_cast<os::Module>(0x10000000 + 0x10000 * i);
    }
  }
  m.lastError_ = kErrorModNotFound;
  return 0;
}

os::EntryPoint Impl::FindEntry(Machine& m, os::Module module, const char* name) {
  // The count is taken before any check, so failed lookups count too.
  ++m.lookups_;
  std::size_t index = static_cast<std::size_t>((module - 0x10000000) / 0x10000);
  // Rejects values below the base, values off a 0x10000 step such as 0x10020004, and indices past
  // the registered modules; a module made missing after loading still resolves, since absence is
  // not checked here.
  if (module < 0x10000000 || (module & 0xFFFF) != 0 || index >= m.modules_.size()) {
    m.lastError_ = kErrorInvalidHandle;
    return nullptr;
  }
  const Module& lib = m.modules_[index];
  // Withheld names are compared case-sensitively, unlike module names; a withheld or unknown entry
  // fails with last error 127.
  bool withheld = std::any_of(lib.missing.begin(), lib.missing.end(),
                              [&](const std::string& missing) { return missing == name; });
  os::EntryPoint entry = withheld ? nullptr : LibraryEntry(lib.library, name);
  if (entry == nullptr) m.lastError_ = kErrorProcNotFound;
  return entry;
}

os::Handle Impl::OpenDevice(Machine& m, const char* path) {
  for (std::size_t id = 0; id < m.devices_.size(); ++id) {
    const MachineDevice& device = m.devices_[id];
    // The first plugged device whose path matches case-insensitively wins; if no plugged device
    // has the path, the open fails with last error 2.
    if (!device.plugged || !SameName(device.path, path)) continue;
    // A refused open does not count toward OpensOf.
    if (device.faults.openRefused) {
      m.lastError_ = kErrorAccessDenied;
      return os::kInvalidHandle;
    }
    HandleObject object{HandleKind::kDevice};
    object.device = static_cast<int>(id);
    ++m.devices_[id].opens;
    return NewHandle(m, std::move(object));
  }
  m.lastError_ = kErrorFileNotFound;
  return os::kInvalidHandle;
}

// A write completes at once: the model's answers are queued as input on every open handle.
void Impl::StartWrite(Machine& m, os::Handle file, const std::uint8_t* buffer, std::uint32_t count,
                      os::IoRecord* io) {
  HandleObject* object = Find(m, file, HandleKind::kDevice);
  if (object == nullptr) return;
  int id = object->device;
  MachineDevice* device = DeviceOf(m, *object);
  if (device == nullptr) return;
  if (device->faults.writeRefused) {
    // A refused write neither sets the record's count nor signals its event.
    m.lastError_ = device->faults.refusalError;
    return;
  }
  std::span<const std::uint8_t> report(buffer, count);
  // The report is recorded before the model runs, so WrittenReports includes writes whose model
  // answers nothing.
  device->written.emplace_back(report.begin(), report.end());
  std::deque<Report> answers;
  std::shared_ptr<DeviceModel> model = device->model;
  model->OnOutputReport(report, answers);
  // Example: count 64 with writeShortBy 4 reports 60; writeShortBy 100 is clamped to 64 and
  // reports 0.
  std::uint32_t shortBy = std::min(device->faults.writeShortBy, count);
  SetTransferred(io, count - shortBy);
  // The write's own event is signalled before the answers are delivered, so any read those answers
  // complete is signalled after it.
  Signal(m, io->event);
  Deliver(m, id, answers);
}

// A read completes when input is queued on the handle, now or later.
void Impl::StartRead(Machine& m, os::Handle file, std::uint8_t* buffer, std::uint32_t count,
                     os::IoRecord* io) {
  HandleObject* object = Find(m, file, HandleKind::kDevice);
  if (object == nullptr) return;
  MachineDevice* device = DeviceOf(m, *object);
  if (device == nullptr) return;
  if (device->faults.readRefused) {
    m.lastError_ = device->faults.refusalError;
    return;
  }
  // The count is zeroed first so the record reports 0 while the read is pending.
  SetTransferred(io, 0);
  // A later StartRead on the same handle replaces this pending read.
  object->read = PendingRead{buffer, count, io};
  // Input already queued completes the read at once and leaves the last error as it was; otherwise
  // 997 tells the caller to wait.
  if (!object->input.empty())
    CompleteRead(m, *object);
  else
    m.lastError_ = kErrorIoPending;
}

// A wait that runs out advances the virtual clock by the whole wait; no real time passes.
std::uint32_t Impl::WaitIo(Machine& m, os::IoRecord* io, std::uint32_t ms) {
  // A forced failure reports last error 6 and leaves the clock unchanged.
  if (m.faults_.waitFails) {
    m.lastError_ = kErrorInvalidHandle;
    return os::kWaitFailed;
  }
  HandleObject* event = Find(m, io->event, HandleKind::kEvent);
  if (event == nullptr) return os::kWaitFailed;
  if (event->signalled) {
    // Consuming the signal makes the event auto-reset: a second wait without a new completion
    // times out.
    event->signalled = false;
    return os::kWaitSignalled;
  }
  // Example: now 1000 and a 500 ms wait on an unsignalled event give now 1500.
  m.now_ += ms;
  return os::kWaitTimedOut;
}

int Impl::CreateNamedLock(Machine& m, const char* name, os::Handle* lock) {
  // Only the values 1 to 3 fail, returning the step number as the result; the lock is then neither
  // created nor given a handle.
  if (m.faults_.lockCreationFails >= 1 && m.faults_.lockCreationFails <= 3) {
    m.lastError_ = kErrorAccessDenied;
    return m.faults_.lockCreationFails;
  }
  auto [it, created] = m.locks_.try_emplace(name);
  // An existing name still succeeds with a fresh handle and sets kErrorAlreadyExists as last
  // error; all handles to one name share its depth and abandoned flag.
  m.lastError_ = created ? 0 : kErrorAlreadyExists;
  HandleObject object{HandleKind::kLock};
  object.lockName = it->first;
  *lock = NewHandle(m, std::move(object));
  return 0;
}

// One thread: a lock is granted again to its holder, as a system mutex is.
os::LockWait Impl::WaitLock(Machine& m, os::Handle lock) {
  HandleObject* object = Find(m, lock, HandleKind::kLock);
  if (object == nullptr) return os::LockWait::Failed;
  NamedLock& named = m.locks_[object->lockName];
  os::LockWait outcome = os::LockWait::Granted;
  // Scripted outcomes take precedence over the abandoned flag; a scripted Failed changes nothing
  // else, while any other outcome clears the flag and adds one to the depth.
  if (!m.faults_.lockWaits.empty()) {
    outcome = m.faults_.lockWaits.front();
    m.faults_.lockWaits.pop_front();
    if (outcome == os::LockWait::Failed) {
      m.lastError_ = kErrorInvalidHandle;
      return outcome;
    }
  } else if (named.abandoned) {
    outcome = os::LockWait::Abandoned;
  }
  named.abandoned = false;
  ++named.depth;
  return outcome;
}

void Impl::ReleaseLock(Machine& m, os::Handle lock) {
  HandleObject* object = Find(m, lock, HandleKind::kLock);
  if (object == nullptr) return;
  NamedLock& named = m.locks_[object->lockName];
  // Releasing a free lock fails, and the depth stays 0.
  if (named.depth == 0) {
    m.lastError_ = kErrorNotOwner;
    return;
  }
  --named.depth;
}

void Impl::FillRandom(Machine& m, std::uint8_t* buffer, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // Scripted bytes are used first, byte by byte: with 4 scripted and 8 asked for, the last 4
    // come from the seeded sequence.
    if (!m.scriptedRandom_.empty()) {
      buffer[i] = m.scriptedRandom_.front();
      m.scriptedRandom_.pop_front();
      continue;
    }
    // splitmix64, one byte per step
    std::uint64_t z = (m.randomState_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    buffer[i] = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
}

bool Impl::Close(Machine& m, os::Handle handle) {
  // Closing a device handle drops its queued input and any pending read along with it.
  if (m.handles_.erase(handle) == 0) {
    m.lastError_ = kErrorInvalidHandle;
    return false;
  }
  return true;
}

os::Handle Impl::CreateEvent(Machine& m) {
  // A new event starts unsignalled; a forced failure returns 0 with last error 8.
  if (m.faults_.eventCreationFails) {
    m.lastError_ = kErrorNotEnoughMemory;
    return 0;
  }
  return NewHandle(m, HandleObject{HandleKind::kEvent});
}

// Cancelling drops the file's pending read at once, so its buffer and record are free when
// this returns. The last error is left as it was.
void Impl::CancelIo(Machine& m, os::Handle file) {
  auto it = m.handles_.find(file);
  // An unknown or non-device handle is ignored, and the dropped read's event is not signalled.
  if (it != m.handles_.end() && it->second.kind == HandleKind::kDevice) it->second.read.reset();
}

os::LocalTime Impl::LocalTimeNow(const Machine& m) {
  // Whole elapsed seconds are added to the base and wrapped at one day: base 23:59:30 with now
  // 45000 ms gives 86415 % 86400 = 15 seconds, which is 00:00:15.
  int seconds = (m.localBase_.hour * 3600 + m.localBase_.minute * 60 + m.localBase_.second +
                 static_cast<int>(m.now_ / 1000 % 86400)) %
                86400;
  return {seconds / 3600, seconds / 60 % 60, seconds % 60};
}

namespace {

// This dereferences the live machine, so the table functions may only be called while a Machine
// exists.
Machine& Live() { return *Machine::Current(); }

constexpr ModulePlace kSystemPlaces[] = {ModulePlace::kSystemDirectory};
constexpr ModulePlace kPrivatePlaces[] = {ModulePlace::kBesideProgram, ModulePlace::kBesideLibrary};

os::Module LoadSystemModule(const char* name) {
  return Impl::LoadModule(Live(), name, kSystemPlaces);
}
os::Module LoadPrivateModule(const char* name) {
  return Impl::LoadModule(Live(), name, kPrivatePlaces);
}
os::EntryPoint FindEntry(os::Module module, const char* name) {
  return Impl::FindEntry(Live(), module, name);
}
os::Handle OpenDevice(const char* path) { return Impl::OpenDevice(Live(), path); }
void CloseHandle(os::Handle handle) { Impl::Close(Live(), handle); }
os::Handle CreateEvent() { return Impl::CreateEvent(Live()); }
void StartWrite(os::Handle file, const std::uint8_t* buffer, std::uint32_t count,
                os::IoRecord* io) {
  Impl::StartWrite(Live(), file, buffer, count, io);
}
void StartRead(os::Handle file, std::uint8_t* buffer, std::uint32_t count, os::IoRecord* io) {
  Impl::StartRead(Live(), file, buffer, count, io);
}
std::uint32_t WaitIo(os::IoRecord* io, std::uint32_t ms) { return Impl::WaitIo(Live(), io, ms); }
std::uint32_t BytesTransferred(const os::IoRecord* io) { return Impl::Transferred(io); }
void CancelIo(os::Handle file, os::IoRecord*) { Impl::CancelIo(Live(), file); }
int CreateNamedLock(const char* name, os::Handle* lock) {
  return Impl::CreateNamedLock(Live(), name, lock);
}
os::LockWait WaitLock(os::Handle lock) { return Impl::WaitLock(Live(), lock); }
void ReleaseLock(os::Handle lock) { Impl::ReleaseLock(Live(), lock); }
os::LocalTime LocalTime() { return Impl::LocalTimeNow(Live()); }
// The tick count is the virtual clock, and sleeping only advances it.
std::uint32_t TickCount() { return Live().Now(); }
void SleepMs(std::uint32_t ms) { Live().Advance(ms); }
std::int32_t LastError() { return Live().LastError(); }

constexpr os::Ops kSimOps{
    .createNamedLock = CreateNamedLock,
    .waitLock = WaitLock,
    .releaseLock = ReleaseLock,
    .localTime = LocalTime,
    .tickCount = TickCount,
    .sleepMs = SleepMs,
    .lastError = LastError,
    // The machine's "ADVAPI32.DLL", then its "BCRYPT.DLL", bound by name.
    .systemRandom = os::RandomFromSystemLibraries,
};

constexpr os::WindowsOps kSimWindowsOps{
    .loadSystemModule = LoadSystemModule,
    .loadPrivateModule = LoadPrivateModule,
    .findEntry = FindEntry,
    .openDevice = OpenDevice,
    .closeHandle = CloseHandle,
    .createEvent = CreateEvent,
    .startWrite = StartWrite,
    .startRead = StartRead,
    .waitIo = WaitIo,
    .bytesTransferred = BytesTransferred,
    .cancelIo = CancelIo,
};

}  // namespace

const os::Ops& SimOps() { return kSimOps; }
const os::WindowsOps& SimWindowsOps() { return kSimWindowsOps; }

}  // namespace tavro::sim
