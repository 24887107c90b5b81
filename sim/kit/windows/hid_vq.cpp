// SPDX-License-Identifier: BSD-2-Clause
// "hidvq.dll": the HID class library's entry points for devices served by the token server.
// A device handle is the client end of a device pipe; one pipe message is one report.
#include <windows.h>

#include <optional>
#include <string>

#include "vtoken_names.h"

// The attributes record in its documented 32-bit layout.
struct HidAttributesRecord {
  ULONG size;
  USHORT vendorId;
  USHORT productId;
  USHORT versionNumber;
};
static_assert(sizeof(HidAttributesRecord) == 12);

namespace {

// The HID device interface class identifier.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

constexpr USHORT kVersion = 0x0100;
constexpr LONG kStatusInvalidPreparsedData = static_cast<LONG>(0xC0110001);

std::optional<tavro::winkit::VendorProduct> DeviceOf(HANDLE device) {
  alignas(8) unsigned char buffer[1024];
  if (!GetFileInformationByHandleEx(device, FileNameInfo, buffer, sizeof buffer)) {
    return std::nullopt;
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
  std::string name;
  for (DWORD i = 0; i < info->FileNameLength / sizeof(WCHAR); ++i) {
    WCHAR c = info->FileName[i];
    name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return tavro::winkit::ParseDevicePipeName(name);
}

// A device whose server end has gone away reports what an unplugged device reports.
bool StillConnected(HANDLE device) {
  DWORD available = 0;
  return PeekNamedPipe(device, nullptr, 0, nullptr, &available, nullptr) != 0;
}

}  // namespace

extern "C" {

void __stdcall HidD_GetHidGuid(GUID* classGuid) {
  if (classGuid != nullptr) *classGuid = kHidInterfaceClass;
}

BOOLEAN __stdcall HidD_GetAttributes(HANDLE device, HidAttributesRecord* attributes) {
  if (attributes == nullptr || attributes->size != sizeof(HidAttributesRecord)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto ids = DeviceOf(device);
  if (!ids) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (!StillConnected(device)) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  attributes->vendorId = ids->vendor;
  attributes->productId = ids->product;
  attributes->versionNumber = kVersion;
  return TRUE;
}

// Discards every input report waiting on the device.
BOOLEAN __stdcall HidD_FlushQueue(HANDLE device) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return FALSE;
  BOOLEAN result = TRUE;
  // Bounded, so that a device that keeps talking cannot hold the caller here.
  for (int message = 0; message < 4096; ++message) {
    DWORD available = 0;
    if (!PeekNamedPipe(device, nullptr, 0, nullptr, &available, nullptr)) {
      result = FALSE;
      break;
    }
    if (available == 0) break;
    unsigned char report[4096];
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD got = 0;
    if (!ReadFile(device, report, sizeof report, &got, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
      result = FALSE;
      break;
    }
    // The data is there already, so the read completes at once.
    if (!GetOverlappedResult(device, &overlapped, &got, TRUE) &&
        GetLastError() != ERROR_MORE_DATA) {
      result = FALSE;
      break;
    }
  }
  CloseHandle(event);
  if (!result) SetLastError(ERROR_DEVICE_NOT_CONNECTED);
  return result;
}

// Present so that a binding finds them; reports are fixed in size and feature reports unused.
BOOLEAN __stdcall HidD_GetPreparsedData(HANDLE, void** preparsed) {
  if (preparsed != nullptr) *preparsed = nullptr;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOLEAN __stdcall HidD_FreePreparsedData(void*) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOLEAN __stdcall HidD_GetFeature(HANDLE, void*, ULONG) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOLEAN __stdcall HidD_SetFeature(HANDLE, void*, ULONG) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

LONG __stdcall HidP_GetCaps(void*, void*) { return kStatusInvalidPreparsedData; }

}  // extern "C"
