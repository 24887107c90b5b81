// SPDX-License-Identifier: BSD-2-Clause
// The key handshake, the identity read and the indicator light.
#include <array>
#include <cstdint>

#include "crypto/md5.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "exchange/command.h"
#include "protocol/token_commands.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"

namespace tavro {
namespace {
constexpr std::uint16_t kChallengeSent = 16;
constexpr std::uint16_t kHandshakeAnswer = 32;
constexpr std::uint16_t kRawIdentifierSize = 32;
}  // namespace

std::int32_t KeyHandshake(DeviceHandle handle) {
  // RequireState's answer picks the path. An already keyed token keeps its key, an unknown handle
  // fails, and a token that is only open runs the handshake.
  switch (RequireState(handle, kStateKeyed)) {
    case kStateMet: return 0;  // keyed already: keep the key, send nothing
    case kStateUnknownHandle: return 1;
    case kStateTooLow: break;  // open only: agree a key now
  }
  // The buffer is filled with 32 random bytes, but only the first kChallengeSent of them are sent.
  std::array<std::uint8_t, 32> challenge{};
  std::array<std::uint8_t, kHandshakeAnswer> answer{};
  GetRandomBytes(challenge.data(), static_cast<std::uint32_t>(challenge.size()));

  CommandRecord record = MakeCommand(kCmdKeyHandshake);
  record.input = challenge.data();
  record.inputLength = kChallengeSent;
  record.output = answer.data();
  record.outputLength = kHandshakeAnswer;
  // This is the only command here that goes through SendWithKeyTag; the others use
  // SendWithDeviceTag.
  const std::int32_t sent = SendWithKeyTag(record, handle);
  SecureWipe(challenge);
  if (sent != 0) {
    SecureWipe(answer);
    return 1;
  }

  DeviceKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Each key byte is the answer's first-half byte minus its second-half byte minus 1, modulo
    // 256. For answer[0] 0x10 and answer[16] 0x05 the byte is 0x0A.
    key[i] = static_cast<std::uint8_t>(answer[i] - answer[16 + i] - 1);
  }
  const std::int32_t stored = SetDeviceKey(handle, key);
  SecureWipe(key);
  SecureWipe(answer);
  if (stored != 0) return 1;
  // Errors are cleared only once the key has been stored for the handle.
  ClearErrors();
  return 0;
}

std::int32_t ReadIdentity(DeviceHandle handle, char* uid33) {
  if (RequireState(handle, kStateOpen) != 0) {
    PushError(kErrorWrongState);
    return 1;
  }
  std::array<std::uint8_t, kRawIdentifierSize> raw{};
  CommandRecord record = MakeCommand(kCmdReadIdentity);
  record.output = raw.data();
  record.outputLength = kRawIdentifierSize;
  // Returns 2 before touching uid33, so after a failed exchange the caller's buffer keeps its
  // contents.
  if (SendWithDeviceTag(record, handle) != 0) return 2;

  Md5Context context{};
  std::array<std::uint8_t, 16> digest{};
  Md5Start(context);
  Md5Update(context, raw.data(), kRawIdentifierSize);
  Md5Finish(context, digest.data());

  constexpr char kHex[] = "0123456789abcdef";
  // The 16-byte MD5 digest of the raw identifier is written as 32 lowercase hex digits, high
  // nibble first; a digest byte 0xA7 gives "a7".
  for (std::size_t i = 0; i < digest.size(); ++i) {
    uid33[2 * i] = kHex[digest[i] >> 4];
    uid33[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  uid33[32] = '\0';
  ClearErrors();
  return 0;
}

std::int32_t SetIndicator(DeviceHandle handle, std::int32_t value) {
  if (RequireState(handle, kStateOpen) != 0) {
    PushError(kErrorWrongState);
    return 1;
  }
  // Only the low 8 bits reach the token, so 0x1FF is sent as 0xFF.
  const std::uint8_t indicator = static_cast<std::uint8_t>(value & 0xFF);
  CommandRecord record = MakeCommand(kCmdIndicator);
  record.input = &indicator;
  record.inputLength = 1;
  return SendWithDeviceTag(record, handle);
}

}  // namespace tavro
