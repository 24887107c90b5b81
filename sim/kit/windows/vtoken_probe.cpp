// SPDX-License-Identifier: BSD-2-Clause
// tavro-vtoken-probe: binds "hidvq.dll" and "SetupApiVq.dll" by name, as the library does, and
// checks them against a running token server.
//   walk               list the HID interfaces with their identifiers; check the records
//   flush N            an answer waiting on device N is discarded by HidD_FlushQueue
//   overlap N          two clients that do not take turns on device N (the server must notice)
//   open N COUNT       COUNT handles open on device N at once, each one answered
// Exit status 0 when every check held.
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Its sizeof is the value the enumeration must find in the size field. That is 32 bytes on a
// 64-bit build and 28 on a 32-bit one, so the 24 tried below fits neither width.
struct InterfaceRecord {
  DWORD size;
  GUID classGuid;
  DWORD flags;
  ULONG_PTR reserved;
};
// Its sizeof is 10 bytes of fields padded to 12, so the 16 tried in RunWalk is a wrong size on
// either width.
struct AttributesRecord {
  ULONG size;
  USHORT vendor;
  USHORT product;
  USHORT version;
};

using GetHidGuidFn = void(__stdcall*)(GUID*);
using GetAttributesFn = BOOLEAN(__stdcall*)(HANDLE, AttributesRecord*);
using FlushQueueFn = BOOLEAN(__stdcall*)(HANDLE);
using GetClassDevsFn = HANDLE(__stdcall*)(const GUID*, const char*, HWND, DWORD);
using EnumInterfacesFn = BOOL(__stdcall*)(HANDLE, void*, const GUID*, DWORD, InterfaceRecord*);
using GetDetailFn = BOOL(__stdcall*)(HANDLE, InterfaceRecord*, void*, DWORD, DWORD*, void*);
using DestroyListFn = BOOL(__stdcall*)(HANDLE);

constexpr const char* kHidNames[] = {
    "HidD_GetPreparsedData", "HidD_GetFeature",        "HidD_SetFeature", "HidD_GetAttributes",
    "HidP_GetCaps",          "HidD_FreePreparsedData", "HidD_GetHidGuid", "HidD_FlushQueue"};
constexpr const char* kSetupNames[] = {"SetupDiGetClassDevsA", "SetupDiEnumDeviceInterfaces",
                                       "SetupDiGetDeviceInterfaceDetailA",
                                       "SetupDiDestroyDeviceInfoList"};

// Counts the failed checks over the whole run, Walk's included. RunWalk, RunFlush and RunOpen turn
// it into the exit status.
int failures = 0;

// GetLastError is read as an argument before fprintf runs, so the printed code belongs to the call
// that just failed.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "probe: FAILED: %s (last error %lu)\n", what, GetLastError());
    ++failures;
  }
}

struct Bound {
  GetHidGuidFn getHidGuid;
  GetAttributesFn getAttributes;
  FlushQueueFn flushQueue;
  GetClassDevsFn getClassDevs;
  EnumInterfacesFn enumInterfaces;
  GetDetailFn getDetail;
  DestroyListFn destroyList;
};

// The result of GetProcAddress passes through void* so that it can be cast to any function-pointer
// type. A name that is not exported gives a null pointer.
template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Both libraries are loaded by module name, so LoadLibraryA's search order decides which files
// answer. The export check comes first. The refusing entries are called only when every name is
// present, because Entry would otherwise hand back a null pointer to call. The bound pointers are
// filled even when the result is false.
bool Bind(Bound* b) {
  HMODULE hid = LoadLibraryA("hidvq.dll");
  HMODULE setup = LoadLibraryA("SetupApiVq.dll");
  if (hid == nullptr || setup == nullptr) {
    std::fprintf(stderr, "probe: cannot load the stand-in libraries\n");
    return false;
  }
  bool all = true;
  for (const char* name : kHidNames) all &= GetProcAddress(hid, name) != nullptr;
  for (const char* name : kSetupNames) all &= GetProcAddress(setup, name) != nullptr;
  Check(all, "all twelve entry points are exported under their plain names");
  if (all) {
    // Present for the binding only; each refuses.
    using HandleOutFn = BOOLEAN(__stdcall*)(HANDLE, void**);
    using FeatureFn = BOOLEAN(__stdcall*)(HANDLE, void*, ULONG);
    using FreeFn = BOOLEAN(__stdcall*)(void*);
    using CapsFn = LONG(__stdcall*)(void*, void*);
    void* preparsed = nullptr;
    unsigned char buffer[64] = {};
    // Null handles and buffers go in, and each call must report failure.
    Check(!Entry<HandleOutFn>(hid, "HidD_GetPreparsedData")(nullptr, &preparsed),
          "HidD_GetPreparsedData refuses");
    Check(!Entry<FeatureFn>(hid, "HidD_GetFeature")(nullptr, buffer, sizeof buffer),
          "HidD_GetFeature refuses");
    Check(!Entry<FeatureFn>(hid, "HidD_SetFeature")(nullptr, buffer, sizeof buffer),
          "HidD_SetFeature refuses");
    Check(!Entry<FreeFn>(hid, "HidD_FreePreparsedData")(nullptr), "HidD_FreePreparsedData refuses");
    // HidP_GetCaps reports failure as a negative LONG rather than as a false BOOLEAN.
    Check(Entry<CapsFn>(hid, "HidP_GetCaps")(nullptr, buffer) < 0, "HidP_GetCaps fails");
  }
  b->getHidGuid = Entry<GetHidGuidFn>(hid, "HidD_GetHidGuid");
  b->getAttributes = Entry<GetAttributesFn>(hid, "HidD_GetAttributes");
  b->flushQueue = Entry<FlushQueueFn>(hid, "HidD_FlushQueue");
  b->getClassDevs = Entry<GetClassDevsFn>(setup, "SetupDiGetClassDevsA");
  b->enumInterfaces = Entry<EnumInterfacesFn>(setup, "SetupDiEnumDeviceInterfaces");
  b->getDetail = Entry<GetDetailFn>(setup, "SetupDiGetDeviceInterfaceDetailA");
  b->destroyList = Entry<DestroyListFn>(setup, "SetupDiDestroyDeviceInfoList");
  return all;
}

// The detail record's size field as the system checks it for this width, and the other
// width's, which must be refused.
constexpr DWORD kDetailSizeField = sizeof(void*) == 8 ? 8 : 5;
constexpr DWORD kOtherDetailSizeField = sizeof(void*) == 8 ? 5 : 8;

// Device paths in listing order, checking the size fields on the way.
std::vector<std::string> Walk(const Bound& b) {
  GUID hid{};
  b.getHidGuid(&hid);
  // The set covers the interfaces listed when it is made. It is released through destroyList only
  // on the normal path after the loop.
  HANDLE set = b.getClassDevs(&hid, nullptr, nullptr, 0x12);
  std::vector<std::string> paths;
  Check(set != INVALID_HANDLE_VALUE, "the interface set is created");
  if (set == INVALID_HANDLE_VALUE) return paths;
  // The loop ends only when enumeration fails. Each index is first tried with a wrong record size
  // to confirm the refusal, then tried again with the true size.
  for (DWORD index = 0;; ++index) {
    InterfaceRecord record{};
    record.size = 24;
    Check(!b.enumInterfaces(set, nullptr, &hid, index, &record) &&
              GetLastError() == ERROR_INVALID_USER_BUFFER,
          "an interface record of the wrong size is refused");
    record.size = sizeof record;
    if (!b.enumInterfaces(set, nullptr, &hid, index, &record)) {
      Check(GetLastError() == ERROR_NO_MORE_ITEMS, "the listing ends with 'no more items'");
      break;
    }
    alignas(8) std::array<unsigned char, 1024> detail{};
    DWORD required = 0;
    DWORD sizeField = kOtherDetailSizeField;
    // The size field is the first four bytes of the detail buffer. With the other width's value
    // the call must refuse with ERROR_INVALID_USER_BUFFER, even though the buffer is large enough.
    std::memcpy(detail.data(), &sizeField, 4);
    Check(!b.getDetail(set, &record, detail.data(), detail.size(), &required, nullptr) &&
              GetLastError() == ERROR_INVALID_USER_BUFFER,
          "a detail record with the other width's size field is refused");
    sizeField = kDetailSizeField;
    std::memcpy(detail.data(), &sizeField, 4);
    // With the right size field but only 6 bytes, the call must fail with
    // ERROR_INSUFFICIENT_BUFFER and put a size above 6 in `required`, since the path needs more
    // room.
    Check(!b.getDetail(set, &record, detail.data(), 6, &required, nullptr) &&
              GetLastError() == ERROR_INSUFFICIENT_BUFFER && required > 6,
          "a detail buffer too small is refused with the size needed");
    // A failed fill counts as a failure and skips only this interface; the next index is still
    // tried.
    if (!b.getDetail(set, &record, detail.data(), detail.size(), &required, nullptr)) {
      Check(false, "the detail record is filled");
      continue;
    }
    // The path is read as a C string that starts right after the four-byte size field.
    paths.emplace_back(reinterpret_cast<const char*>(detail.data() + 4));
  }
  Check(b.destroyList(set), "the set is released");
  return paths;
}

// The handle is opened for overlapped I/O, so every read and write must pass an OVERLAPPED, as
// Transfer does. Shared read and write access lets several handles on one device exist at once,
// which RunOverlap and RunOpen depend on.
HANDLE OpenDevice(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// One report out and (unless `answered` is false) one back, waiting at most 5 s each.
bool Transfer(HANDLE device, bool write, unsigned char* report, DWORD size) {
  // A new manual-reset event for each call ties the wait to this one operation only.
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD done = 0;
  BOOL started = write ? WriteFile(device, report, size, nullptr, &overlapped)
                       : ReadFile(device, report, size, nullptr, &overlapped);
  // Success needs three things: the call started or is pending, the event fires within 5000 ms,
  // and the whole report moved. A short count fails, for example 529 of 530 bytes.
  bool ok = (started || GetLastError() == ERROR_IO_PENDING) &&
            WaitForSingleObject(overlapped.hEvent, 5000) == WAIT_OBJECT_0 &&
            GetOverlappedResult(device, &overlapped, &done, FALSE) && done == size;
  // On any failure, the I/O still pending on this handle from this thread is cancelled before the
  // event is closed.
  if (!ok) CancelIo(device);
  CloseHandle(overlapped.hEvent);
  return ok;
}

// Each listed path is opened, a wrong record size (16) must be refused, and then the right size is
// read. Each device prints a line "VVVV:PPPP path". The result is 1 if any check failed, the
// listing's checks included.
int RunWalk(const Bound& b) {
  for (const std::string& path : Walk(b)) {
    HANDLE device = OpenDevice(path);
    Check(device != INVALID_HANDLE_VALUE, "the device path opens");
    if (device == INVALID_HANDLE_VALUE) continue;
    AttributesRecord attributes{};
    attributes.size = 16;
    Check(!b.getAttributes(device, &attributes),
          "an attributes record of the wrong size is refused");
    attributes.size = sizeof attributes;
    Check(b.getAttributes(device, &attributes), "the attributes are read");
    std::printf("%04X:%04X %s\n", attributes.vendor, attributes.product, path.c_str());
    CloseHandle(device);
  }
  return failures == 0 ? 0 : 1;
}

// Walks again on every call, so N indexes the current listing order. A negative or too-large N
// prints a message and gives INVALID_HANDLE_VALUE.
HANDLE OpenNth(const Bound& b, int n) {
  std::vector<std::string> paths = Walk(b);
  if (n < 0 || n >= static_cast<int>(paths.size())) {
    std::fprintf(stderr, "probe: no device %d\n", n);
    return INVALID_HANDLE_VALUE;
  }
  return OpenDevice(paths[n]);
}

int RunFlush(const Bound& b, int n) {
  HANDLE device = OpenNth(b, n);
  if (device == INVALID_HANDLE_VALUE) return 1;
  // Three zero-filled 530-byte requests are written, so three answers should end up queued on this
  // handle.
  std::array<unsigned char, 530> report{};
  Check(b.flushQueue(device), "flushing an empty queue succeeds");
  for (int i = 0; i < 3; ++i) Check(Transfer(device, true, report.data(), 530), "request written");
  DWORD available = 0;
  // Polls every 50 ms, at most 100 times (about 5 s), until 3*530 = 1590 bytes are waiting. The
  // total that PeekNamedPipe reports is the byte count of all queued messages together.
  for (int wait = 0; wait < 100 && available < 3 * 530; ++wait) {
    Sleep(50);
    PeekNamedPipe(device, nullptr, 0, nullptr, &available, nullptr);
  }
  Check(available == 3 * 530, "three answers are waiting");
  Check(b.flushQueue(device), "the flush succeeds");
  // Peeked right after the flush, with no ReadFile in between. Zero means the flush itself
  // discarded the three answers.
  PeekNamedPipe(device, nullptr, 0, nullptr, &available, nullptr);
  Check(available == 0, "nothing waits after the flush");
  CloseHandle(device);
  return failures == 0 ? 0 : 1;
}

// Two threads each run up to ten write-then-read rounds on the same device without taking turns.
// This mode always returns 0; the outcome shows in the server, which counts overlapping exchanges.
int RunOverlap(const Bound& b, int n) {
  std::vector<std::string> paths = Walk(b);
  if (n < 0 || n >= static_cast<int>(paths.size())) return 1;
  // Captures `paths` by reference, which holds because both threads are joined before RunOverlap
  // returns. A client stops at its first failed transfer.
  auto client = [&] {
    HANDLE device = OpenDevice(paths[n]);
    std::array<unsigned char, 530> report{};
    for (int i = 0; i < 10 && device != INVALID_HANDLE_VALUE; ++i) {
      if (!Transfer(device, true, report.data(), 530)) break;
      if (!Transfer(device, false, report.data(), 530)) break;
    }
    CloseHandle(device);
  };
  std::thread first(client);
  std::thread second(client);
  first.join();
  second.join();
  return 0;
}

// All COUNT handles are opened and held at once before any traffic. Only then does each handle
// send one request and read one answer.
int RunOpen(const Bound& b, int n, int count) {
  std::vector<std::string> paths = Walk(b);
  if (n < 0 || n >= static_cast<int>(paths.size())) return 1;
  std::vector<HANDLE> handles;
  for (int i = 0; i < count; ++i) {
    // More handles than the server keeps spare instances: it must add instances as they go.
    Sleep(20);
    HANDLE device = OpenDevice(paths[n]);
    Check(device != INVALID_HANDLE_VALUE, "another handle opens");
    if (device != INVALID_HANDLE_VALUE) handles.push_back(device);
  }
  // Handles are served in the order they were opened. Each must complete both its write and its
  // read within Transfer's 5 s limits.
  for (HANDLE device : handles) {
    std::array<unsigned char, 530> report{};
    Check(Transfer(device, true, report.data(), 530) && Transfer(device, false, report.data(), 530),
          "each handle gets its answer");
  }
  for (HANDLE device : handles) CloseHandle(device);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Bound b{};
  // The usage line is also printed when binding fails, after Bind's own messages.
  if (argc < 2 || !Bind(&b)) {
    std::fprintf(stderr, "usage: tavro-vtoken-probe walk | flush N | overlap N | open N COUNT\n");
    return 1;
  }
  const std::string mode = argv[1];
  // std::atoi turns text that is not a number into 0, so "flush x" targets device 0. N is 0 when
  // it is not given.
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "walk") return RunWalk(b);
  if (mode == "flush") return RunFlush(b, n);
  if (mode == "overlap") return RunOverlap(b, n);
  // COUNT defaults to 1 when it is not given.
  if (mode == "open") return RunOpen(b, n, argc > 3 ? std::atoi(argv[3]) : 1);
  return 1;
}
