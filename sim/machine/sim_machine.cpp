// SPDX-License-Identifier: BSD-2-Clause
#include "machine/sim_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hid/hid_backend.h"
#include "machine/sim_impl.h"

namespace tavro::sim {
namespace {
// Set by the constructor and cleared by the destructor; every OS table function reaches the
// machine through it.
Machine* g_live = nullptr;
// Handles are never reused, not even by a later machine: a slot still holding a handle of an
// earlier machine must not name an object of this one.
os::Handle g_nextHandle = 0x100;
}  // namespace

// An empty report is echoed as an empty answer; otherwise only byte 0 differs from what was
// written.
void EchoModel::OnOutputReport(std::span<const std::uint8_t> report, std::deque<Report>& input) {
  Report answer(report.begin(), report.end());
  if (!answer.empty()) answer[0] = reportId_;
  input.push_back(std::move(answer));
}

CannedModel::CannedModel(std::vector<Report> answers) : answers_(answers.begin(), answers.end()) {}

// Each write consumes at most one answer, in list order; once the list is used up, writes still
// succeed but queue nothing.
void CannedModel::OnOutputReport(std::span<const std::uint8_t>, std::deque<Report>& input) {
  if (answers_.empty()) return;
  input.push_back(std::move(answers_.front()));
  answers_.pop_front();
}

// ASCII-only case folding for module names and device paths: "hid.dll" matches "HID.DLL", but
// strings of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

Machine::Machine() {
  if (g_live != nullptr) std::abort();  // one machine at a time
  g_live = this;
  // The three system libraries start present in the system directory with no entry points
  // withheld.
  modules_.push_back({"hid.dll", Library::kHid, {}, false, ModulePlace::kSystemDirectory});
  modules_.push_back(
      {"SetupApi.dll", Library::kSetupApi, {}, false, ModulePlace::kSystemDirectory});
  modules_.push_back({"ADVAPI32.DLL", Library::kAdvapi, {}, false, ModulePlace::kSystemDirectory});
  Seed(0);
  os::InstallWindowsOs(&SimWindowsOps());
  os::InstallOs(&SimOps());
  hid::InstallHid(&hid::WindowsHid());
}

Machine::~Machine() {
  // Both tables are removed before the live pointer is cleared, so none stays installed whose
  // functions would dereference a null machine.
  os::InstallOs(nullptr);
  os::InstallWindowsOs(nullptr);
  hid::InstallHid(nullptr);
  g_live = nullptr;
}

Machine* Machine::Current() { return g_live; }

int Machine::AddDevice(std::uint16_t vendor, std::uint16_t product,
                       std::shared_ptr<DeviceModel> model) {
  int id = static_cast<int>(devices_.size());
  if (!model) model = std::make_shared<SilentModel>();
  char path[128];
  // Example: vendor 0x1234 and product 0x5678 as device 2 give a path beginning
  // \\?\hid#vid_1234&pid_5678#sim&0002#, followed by the fixed braced suffix.
  std::snprintf(path, sizeof path,
                "\\\\?\\hid#vid_%04x&pid_%04x#sim&%04x#{5a1d0c3e-7b21-4c0f-9e41-2e417a155e93}",
                vendor, product, static_cast<unsigned>(id));
  devices_.push_back({vendor, product, std::move(model), path, true, {}, {}, 0});
  return id;
}

// Unplugging keeps open handles and queued input, but transfers through those handles fail in
// DeviceOf, and OpenDevice skips the device until Replug.
void Machine::Unplug(int id) { devices_.at(id).plugged = false; }
void Machine::Replug(int id) { devices_.at(id).plugged = true; }
bool Machine::Plugged(int id) const { return devices_.at(id).plugged; }
const std::string& Machine::DevicePath(int id) const { return devices_.at(id).path; }
void Machine::SetDevicePath(int id, std::string path) { devices_.at(id).path = std::move(path); }
DeviceFaults& Machine::FaultsOf(int id) { return devices_.at(id).faults; }
const std::vector<Report>& Machine::WrittenReports(int id) const { return devices_.at(id).written; }

void Machine::QueueInput(int id, Report report) {
  // The report takes the same path as a model's answers: every open handle to the device gets a
  // copy and a pending read completes; with no handle open, the report is dropped.
  std::deque<Report> input;
  input.push_back(std::move(report));
  Impl::Deliver(*this, id, input);
}

// Reports are counted per handle, so one report queued while two handles are open counts 2.
std::size_t Machine::PendingInput(int id) const {
  std::size_t n = 0;
  for (const auto& [handle, object] : handles_)
    if (object.kind == HandleKind::kDevice && object.device == id) n += object.input.size();
  return n;
}

int Machine::OpenHandlesTo(int id) const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(), [&](const auto& entry) {
    return entry.second.kind == HandleKind::kDevice && entry.second.device == id;
  }));
}

int Machine::DeviceOfHandle(os::Handle handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && it->second.kind == HandleKind::kDevice ? it->second.device : -1;
}

int Machine::OpenHandleCount(HandleKind kind) const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(), [&](const auto& entry) {
    return entry.second.kind == kind;
  }));
}

void Machine::SetModuleMissing(std::string_view name, bool missing) {
  for (auto& module : modules_)
    if (SameName(module.name, name)) module.absent = missing;
}

void Machine::AddModule(std::string_view name, Library library, std::vector<std::string> missing,
                        std::optional<ModulePlace> place) {
  for (auto& module : modules_) {
    // Without a place, the first module of that name is replaced; it keeps its place and is
    // present again even if it had been made missing.
    if (SameName(module.name, name) && (!place || module.place == *place)) {
      module = {std::string(name), library, std::move(missing), false, module.place};
      return;
    }
  }
  modules_.push_back({std::string(name), library, std::move(missing), false,
                      place.value_or(ModulePlace::kBesideProgram)});
}

void Machine::Seed(std::uint64_t seed) {
  // Clearing the script discards any bytes scripted before this call.
  randomState_ = seed;
  scriptedRandom_.clear();
}

void Machine::ScriptRandom(std::vector<std::uint8_t> bytes) {
  scriptedRandom_.insert(scriptedRandom_.end(), bytes.begin(), bytes.end());
}

int Machine::LockDepth(std::string_view name) const {
  auto it = locks_.find(name);
  return it == locks_.end() ? 0 : it->second.depth;
}

void Machine::AbandonLock(std::string_view name) {
  auto it = locks_.find(name);
  // An unknown name gets an entry, so a lock created later under that name starts abandoned.
  if (it == locks_.end()) it = locks_.emplace(std::string(name), NamedLock{}).first;
  it->second.depth = 0;
  it->second.abandoned = true;
}

// --- Steps shared by the OS table and the libraries ---------------------------------------

Machine::HandleObject* Machine::Impl::Find(Machine& m, os::Handle handle, HandleKind kind) {
  // An unopened handle and a handle of another kind both fail with last error 6; success leaves
  // the last error untouched.
  auto it = m.handles_.find(handle);
  if (it == m.handles_.end() || it->second.kind != kind) {
    m.lastError_ = kErrorInvalidHandle;
    return nullptr;
  }
  return &it->second;
}

os::Handle Machine::Impl::NewHandle(Machine& m, HandleObject object) {
  os::Handle handle = g_nextHandle;
  g_nextHandle += 4;
  m.handles_.emplace(handle, std::move(object));
  return handle;
}

Machine::MachineDevice* Machine::Impl::DeviceOf(Machine& m, HandleObject& object) {
  // An unplugged device fails with last error 1167 while the handle stays open.
  MachineDevice& device = m.devices_.at(object.device);
  if (!device.plugged) {
    m.lastError_ = kErrorDeviceNotConnected;
    return nullptr;
  }
  return &device;
}

void Machine::Impl::Deliver(Machine& m, int device, std::deque<Report>& answers) {
  for (auto& [handle, object] : m.handles_) {
    if (object.kind != HandleKind::kDevice || object.device != device) continue;
    // Each matching handle gets its own copy of all the answers, in order.
    object.input.insert(object.input.end(), answers.begin(), answers.end());
    if (object.read) CompleteRead(m, object);
  }
}

void Machine::Impl::CompleteRead(Machine& m, HandleObject& object) {
  // The read is cleared before the report is consumed, so the handle has no pending read when its
  // event is signalled.
  PendingRead read = *object.read;
  object.read.reset();
  const MachineDevice& device = m.devices_.at(object.device);
  Report report = std::move(object.input.front());
  object.input.pop_front();
  // Example: a 10-byte report into an 8-byte buffer copies 8 bytes and loses the last 2;
  // readShortBy 3 then reports 5, and readShortBy is clamped to n, so a larger value gives 0
  // rather than wrapping.
  std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(report.size()), read.count);
  if (n > 0) std::memcpy(read.buffer, report.data(), n);
  if (n > 0 && device.faults.inputReportId) read.buffer[0] = *device.faults.inputReportId;
  SetTransferred(read.io, n - std::min(device.faults.readShortBy, n));
  Signal(m, read.io->event);
}

void Machine::Impl::Signal(Machine& m, os::Handle event) {
  // A closed handle, or one that is not an event, is ignored: the record still gets its count, but
  // nothing wakes.
  auto it = m.handles_.find(event);
  if (it != m.handles_.end() && it->second.kind == HandleKind::kEvent) it->second.signalled = true;
}

void Machine::Impl::SetTransferred(os::IoRecord* io, std::uint32_t count) {
  // The count lives in the first four bytes of the record's platform storage, in host byte order.
  std::memcpy(io->platform.data(), &count, sizeof count);
}

std::uint32_t Machine::Impl::Transferred(const os::IoRecord* io) {
  std::uint32_t count;
  std::memcpy(&count, io->platform.data(), sizeof count);
  return count;
}

}  // namespace tavro::sim
