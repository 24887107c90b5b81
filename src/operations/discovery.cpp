// SPDX-License-Identifier: BSD-2-Clause
// Discovery of the tokens that are plugged in, and their information and capability blocks.
#include <array>
#include <cstdint>

#include "base/byte_order.h"
#include "exchange/command.h"
#include "protocol/token_commands.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"
#include "transport/transport_slots.h"

namespace tavro {
namespace {
constexpr std::uint16_t kCapsBlockSize = 32;

std::int32_t ReadDeviceInfo(DeviceHandle handle, DeviceInfoBlock& info) {
  if (RequireState(handle, kStateOpen) != 0) {
    PushError(kErrorWrongState);
    return 1;
  }
  CommandRecord record = MakeCommand(kCmdReadDeviceInfo, 0, kDeviceInfoSelector);
  record.output = info.data();
  record.outputLength = static_cast<std::uint16_t>(info.size());
  return SendWithDeviceTag(record, handle);
}

std::int32_t ReadCapsBlock(DeviceHandle handle, std::uint8_t* caps32) {
  if (RequireState(handle, kStateKeyed) != 0) {
    PushError(kErrorWrongState);
    return 1;
  }
  CommandRecord record = MakeCommand(kCmdReadCaps);
  record.output = caps32;
  record.outputLength = kCapsBlockSize;
  return SendWithDeviceTag(record, handle);
}

// Walks the freshly opened rows; `keep` decides for each accepted token.
template <typename Keep>
std::int32_t Discover(DeviceHandle* handles, std::int32_t* count, Keep keep) {
  const std::int32_t rows = OpenDevices(kTokenFilter);
  std::int32_t written = 0;
  for (std::int32_t row = 0; row < rows && written < kMaxHandles; ++row) {
    const DeviceHandle handle = HandleAt(row);
    // A row that is not handed out is closed at once: no open node and no key stay behind
    // that no caller knows of. Its errors stay, the root cause first.
    if (AcceptRow(handle) != 0 || !keep(handle)) {
      DiscardDevice(handle);
      continue;
    }
    handles[written++] = handle;
  }
  *count = written;
  if (written == 0) {
    PushError(kErrorNoToken);
    return 1;
  }
  return 0;
}

}  // namespace

std::int32_t AcceptRow(DeviceHandle handle) {
  if (KeyHandshake(handle) != 0) return 1;
  DeviceInfoBlock info{};
  if (ReadDeviceInfo(handle, info) != 0) return 1;
  SetDeviceInfo(handle, &info);
  return 0;
}

std::int32_t FindAllTokens(DeviceHandle* handles, std::int32_t* count) {
  return Discover(handles, count, [](DeviceHandle) { return true; });
}

std::int32_t FindTokens(const AppIdField& wanted, DeviceHandle* handles, std::int32_t* count) {
  return Discover(handles, count, [&wanted](DeviceHandle handle) {
    AppIdField stored{};
    return ReadAppId(handle, stored.data()) == 0 && stored == wanted;
  });
}

std::int32_t CheckExist(DeviceHandle handle) {
  std::array<char, 64> scratch{};
  return ReadIdentity(handle, scratch.data());
}

std::int32_t ReadDevCaps(DeviceHandle handle, std::uint32_t* infoLow, std::uint8_t* caps32,
                         std::uint32_t* infoBytes8, std::uint32_t* infoHigh) {
  DeviceInfoBlock info{};
  if (ReadDeviceInfo(handle, info) != 0) return 1;
  *infoLow = LoadLe32(info.data());
  for (std::size_t i = 0; i < 8; ++i) infoBytes8[i] = info[4 + i];
  *infoHigh = LoadLe32(info.data() + 12);
  return ReadCapsBlock(handle, caps32) != 0 ? 2 : 0;
}

}  // namespace tavro
