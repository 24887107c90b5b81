// SPDX-License-Identifier: BSD-2-Clause
// The application identifier, token record 0.
#include <cstdint>

#include "protocol/token_commands.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"

namespace tavro {

AppIdField MakeAppIdField(const char* text) {
  AppIdField field{};
  // Copies at most 32 bytes and stops at the NUL. A 40-byte text keeps its first 32 bytes and no
  // terminator; a 5-byte text is followed by 27 zero bytes.
  for (std::size_t i = 0; i < field.size() && text[i] != '\0'; ++i) {
    field[i] = static_cast<std::uint8_t>(text[i]);
  }
  return field;
}

std::int32_t ReadAppId(DeviceHandle handle, std::uint8_t* field32) {
  // Reading needs only a keyed token, whereas WriteAppId needs a logged-in one.
  if (RequireState(handle, kStateKeyed) != 0) {
    PushError(kErrorWrongState);
    return 1;
  }
  return ReadRecord(handle, kRecordAppId, 0, kAppIdSize, field32);
}

std::int32_t WriteAppId(DeviceHandle handle, const std::uint8_t* field32) {
  if (RequireState(handle, kStateLoggedIn) != 0) {
    PushError(kErrorWrongState);
    return 1;
  }
  return WriteRecord(handle, kRecordAppId, 0, kAppIdSize, field32);
}

std::int32_t ReadAppIdText(DeviceHandle handle, char* text33) {
  AppIdField field{};
  if (ReadAppId(handle, field.data()) != 0) return 1;
  std::size_t length = 0;
  // Stops at the first zero byte or after 32 bytes, so text33 needs 33 chars: a full field gives
  // 32 chars with the NUL at index 32.
  for (; length < field.size() && field[length] != 0; ++length) {
    text33[length] = static_cast<char>(field[length]);
  }
  text33[length] = '\0';
  return 0;
}

}  // namespace tavro
