// SPDX-License-Identifier: BSD-2-Clause
// The native Windows layer: the common primitives, and the table of the Windows HID backend.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <array>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/os.h"
#include "platform/win32/private_library_notice.h"
#include "platform/windows_ops.h"

namespace tavro::os {
namespace {

// What a slot's record holds on this system: the overlapped structure and whether the system
// may still own it and the transfer buffer.
struct Transfer {
  OVERLAPPED overlapped;
  DWORD pending;
};
static_assert(sizeof(Transfer) <= sizeof(IoRecord::platform));
static_assert(alignof(Transfer) <= alignof(IoRecord));

HANDLE AsHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromHandle(HANDLE h) { return reinterpret_cast<Handle>(h); }

Transfer* TransferOf(IoRecord* io) {
  return std::launder(reinterpret_cast<Transfer*>(io->platform.data()));
}
const Transfer* TransferOf(const IoRecord* io) {
  return std::launder(reinterpret_cast<const Transfer*>(io->platform.data()));
}

// A fresh record for each transfer: offsets 0, the slot's event.
Transfer* BeginTransfer(IoRecord* io) {
  Transfer* transfer = new (io->platform.data()) Transfer{};
  transfer->overlapped.hEvent = AsHandle(io->event);
  return transfer;
}

// Starting decides nothing: a transfer refused at once leaves the event unsignalled, so it
// shows as a wait that runs out; the refusal's error is kept for the caller.
void AfterStart(BOOL done, Transfer* transfer) {
  if (done) return;
  DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    transfer->pending = 1;
    return;
  }
  if (transfer->overlapped.hEvent != nullptr) ResetEvent(transfer->overlapped.hEvent);
  SetLastError(error);
}

Module AsModule(HMODULE module) { return reinterpret_cast<Module>(module); }

// Systems without the LOAD_LIBRARY_SEARCH_* flags refuse them as an invalid parameter.
bool SearchFlagsRefused() { return GetLastError() == ERROR_INVALID_PARAMETER; }

Module LoadSystemModule(const char* name) {
  HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || !SearchFlagsRefused()) return AsModule(module);
  std::array<char, MAX_PATH + 64> path{};
  const UINT length = GetSystemDirectoryA(path.data(), MAX_PATH);
  const std::size_t nameLength = std::strlen(name);
  if (length == 0 || length >= MAX_PATH || length + 1 + nameLength >= path.size()) return 0;
  path[length] = '\\';
  std::memcpy(path.data() + length + 1, name, nameLength + 1);
  return AsModule(LoadLibraryExA(path.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

// Fixed buffers: nothing here may throw.
using WidePath = std::array<wchar_t, 1024>;

// The length of the module file's directory with its trailing separator, left in `path`;
// 0 when the name cannot be had whole.
std::size_t DirectoryOf(HMODULE module, WidePath& path) {
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return 0;
  for (std::size_t i = length; i > 0; --i)
    if (path[i - 1] == L'\\' || path[i - 1] == L'/') return i;
  return 0;
}

HMODULE ThisLibrary() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisLibrary), &module);
  return module;
}

// Exactly the named file in that directory; what it imports comes from its own directory and
// the system directory. Our names are plain ASCII.
HMODULE LoadFromDirectory(WidePath& path, std::size_t directory, const char* name) {
  std::size_t at = directory;
  for (const char* c = name; *c != '\0'; ++c) {
    if (at + 1 >= path.size()) return nullptr;
    path[at++] = static_cast<wchar_t>(*c);
  }
  path[at] = L'\0';
  HMODULE module = LoadLibraryExW(path.data(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || !SearchFlagsRefused()) return module;
  return LoadLibraryExW(path.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

Module LoadPrivateModule(const char* name) {
  WidePath program{};
  WidePath library{};
  const std::size_t programDirectory = DirectoryOf(nullptr, program);
  const std::size_t libraryDirectory = DirectoryOf(ThisLibrary(), library);
  HMODULE module = nullptr;
  if (programDirectory != 0) module = LoadFromDirectory(program, programDirectory, name);
  const bool sameDirectory = libraryDirectory == programDirectory &&
                             std::wmemcmp(program.data(), library.data(), libraryDirectory) == 0;
  if (module == nullptr && libraryDirectory != 0 && !sameDirectory)
    module = LoadFromDirectory(library, libraryDirectory, name);
  if (module != nullptr) {
    AnnouncePrivateLibrary(module);
    return AsModule(module);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}

EntryPoint FindEntry(Module module, const char* name) {
  return reinterpret_cast<EntryPoint>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

Handle OpenDevice(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return file == INVALID_HANDLE_VALUE ? kInvalidHandle : FromHandle(file);
}

void CloseSystemHandle(Handle handle) { ::CloseHandle(AsHandle(handle)); }

Handle CreateAutoResetEvent() { return FromHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr)); }

void StartWrite(Handle file, const std::uint8_t* buffer, std::uint32_t count, IoRecord* io) {
  Transfer* transfer = BeginTransfer(io);
  AfterStart(WriteFile(AsHandle(file), buffer, count, nullptr, &transfer->overlapped), transfer);
}

void StartRead(Handle file, std::uint8_t* buffer, std::uint32_t count, IoRecord* io) {
  Transfer* transfer = BeginTransfer(io);
  AfterStart(ReadFile(AsHandle(file), buffer, count, nullptr, &transfer->overlapped), transfer);
}

std::uint32_t WaitIo(IoRecord* io, std::uint32_t milliseconds) {
  DWORD result = WaitForSingleObject(AsHandle(io->event), milliseconds);
  if (result == WAIT_OBJECT_0) TransferOf(io)->pending = 0;
  return result;
}

std::uint32_t BytesTransferred(const IoRecord* io) {
  return static_cast<std::uint32_t>(TransferOf(io)->overlapped.InternalHigh);
}

// Waits until the cancelled transfer has completed, so the buffer and the record are free,
// and drops its signal. The caller records the error of the failed transfer afterwards, so
// the last error is kept as it was.
void CancelTransfers(Handle file, IoRecord* io) {
  DWORD error = GetLastError();
  ::CancelIo(AsHandle(file));
  Transfer* transfer = TransferOf(io);
  if (transfer->pending) {
    DWORD transferred = 0;
    // A transfer that ended by its own failure (a device gone: 1167) reports that failure,
    // which the exchange's retry rule reads; one ended by the cancel keeps the earlier error.
    if (!GetOverlappedResult(AsHandle(file), &transfer->overlapped, &transferred, TRUE) &&
        GetLastError() != ERROR_OPERATION_ABORTED)
      error = GetLastError();
    transfer->pending = 0;
    if (transfer->overlapped.hEvent != nullptr) ResetEvent(transfer->overlapped.hEvent);
  }
  SetLastError(error);
}

// Every account, and the creator as owner too, may wait on the lock, release it and read its
// access list, and nothing more: nobody can rewrite the list or take the lock over to shut the
// others out. Opening asks only for waiting and releasing, so that it works for every account.
constexpr DWORD kLockUse = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr DWORD kLockRights = kLockUse | READ_CONTROL;
constexpr char kLockAccess[] = "D:P(A;;0x00120001;;;WD)(A;;0x00120001;;;OW)";
static_assert(kLockRights == 0x00120001);

int CreateNamedLock(const char* name, Handle* lock) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockAccess, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return 2;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexExA(&attributes, name, 0, kLockUse);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (mutex == nullptr) {
    SetLastError(error);  // access denied, say: kept for the caller's error record
    return 3;
  }
  *lock = FromHandle(mutex);
  return 0;
}

LockWait WaitLock(Handle lock) {
  switch (WaitForSingleObject(AsHandle(lock), INFINITE)) {
    case WAIT_OBJECT_0: return LockWait::Granted;
    case WAIT_ABANDONED: return LockWait::Abandoned;
    default: return LockWait::Failed;
  }
}

void ReleaseLock(Handle lock) { ReleaseMutex(AsHandle(lock)); }

LocalTime LocalTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond};
}

std::uint32_t TickCount() { return GetTickCount(); }
void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }
std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

constexpr Ops kWin32Ops{
    .createNamedLock = CreateNamedLock,
    .waitLock = WaitLock,
    .releaseLock = ReleaseLock,
    .localTime = LocalTimeNow,
    .tickCount = TickCount,
    .sleepMs = SleepMs,
    .lastError = LastError,
    .systemRandom = RandomFromSystemLibraries,
};

constexpr WindowsOps kWindowsOps{
    .loadSystemModule = LoadSystemModule,
    .loadPrivateModule = LoadPrivateModule,
    .findEntry = FindEntry,
    .openDevice = OpenDevice,
    .closeHandle = CloseSystemHandle,
    .createEvent = CreateAutoResetEvent,
    .startWrite = StartWrite,
    .startRead = StartRead,
    .waitIo = WaitIo,
    .bytesTransferred = BytesTransferred,
    .cancelIo = CancelTransfers,
};

SRWLOCK g_libraryLock = SRWLOCK_INIT;

}  // namespace

void LockLibrary() { AcquireSRWLockExclusive(&g_libraryLock); }
void UnlockLibrary() { ReleaseSRWLockExclusive(&g_libraryLock); }

const Ops& NativeOs() { return kWin32Ops; }
const WindowsOps& NativeWindowsOs() { return kWindowsOps; }

}  // namespace tavro::os
