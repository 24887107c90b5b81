// SPDX-License-Identifier: BSD-2-Clause
// The token's own Triple-DES service: its key (record 6) and the cipher command.
#include <array>
#include <cstdint>

#include "crypto/wipe.h"
#include "exchange/command.h"
#include "protocol/token_commands.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"

namespace tavro {
namespace {
// Triple-DES works on 8-byte blocks, so RunCipher refuses any count that is not a multiple of
// this.
constexpr std::int32_t kCipherBlock = 8;

std::int32_t CipherChunk(DeviceHandle handle, std::uint16_t direction, std::uint16_t length,
                         std::uint8_t* chunk) {
  if (RequireState(handle, kStateOpen) != 0) {
    PushError(kErrorWrongState);
    return 1;
  }
  CommandRecord record = MakeCommand(kCmdCipher, kRecordCipherKey, direction);
  record.input = chunk;
  record.inputLength = length;
  // The chunk is transformed in place, with the same buffer serving as input and output.
  record.output = chunk;  // written only when the token answered
  record.outputLength = length;
  return SendWithDeviceTag(record, handle);
}

}  // namespace

std::int32_t SetCipherKey(DeviceHandle handle, const char* keyText) {
  std::array<std::uint8_t, kCipherKeySize> key{};
  // The key text is copied up to its NUL or kCipherKeySize bytes; the remaining bytes stay zero.
  for (std::size_t i = 0; i < key.size() && keyText[i] != '\0'; ++i) {
    key[i] = static_cast<std::uint8_t>(keyText[i]);
  }
  std::int32_t result = 1;
  if (RequireState(handle, kStateLoggedIn) != 0) {
    PushError(kErrorWrongState);
  } else if (WriteRecord(handle, kRecordCipherKey, 0, kCipherKeySize, key.data()) == 0) {
    result = 0;
  }
  // The key is wiped on every path, whether the state check or the write succeeded or failed.
  SecureWipe(key);
  return result;
}

std::int32_t RunCipher(DeviceHandle handle, std::uint16_t direction, std::int32_t count,
                       std::uint8_t* data) {
  // An unknown handle is refused with code 2 before the size check runs.
  if (GetDeviceInfo(handle) == nullptr) {
    PushError(kErrorBadArgument);
    return 1;
  }
  if (count < 0 || count % kCipherBlock != 0) {
    PushError(kErrorBadArgument);
    return 1;
  }
  const auto total = static_cast<std::uint32_t>(count);
  // Splits the data into chunks of at most kMaxCommandData bytes; under a 512-byte limit, 1040
  // bytes go as 512, 512 and 16. A failing chunk stops the loop, and the chunks already done stay
  // transformed in data.
  for (std::uint32_t done = 0; done < total; done += kMaxCommandData) {
    const std::uint32_t length = total - done < kMaxCommandData ? total - done : kMaxCommandData;
    if (CipherChunk(handle, direction, static_cast<std::uint16_t>(length), data + done) != 0) {
      return 1;
    }
  }
  // The stack is cleared only after every chunk succeeded. A count of 0 sends nothing and returns
  // 0.
  ClearErrors();
  return 0;
}

}  // namespace tavro
