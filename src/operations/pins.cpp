// SPDX-License-Identifier: BSD-2-Clause
// The super PIN, the user PIN and its credential, login and logout.
#include <array>
#include <cstdint>

#include "base/byte_order.h"
#include "crypto/md5.h"
#include "crypto/wipe.h"
#include "exchange/command.h"
#include "protocol/token_commands.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"

namespace tavro {
namespace {
constexpr std::uint16_t kDigestFieldSize = 32;
constexpr std::uint16_t kCredentialSize = 16;

using SuperPinDigest = std::array<std::uint8_t, kDigestFieldSize>;
using Credential = std::array<std::uint8_t, kCredentialSize>;

// Length up to the NUL, counting no further than limit + 1.
std::uint32_t BoundedLength(const char* text, std::uint32_t limit) {
  // Reading stops after limit + 1 characters, so an overlong PIN is detected without scanning to
  // its end; with limit 64, a 100-char PIN yields 65.
  std::uint32_t length = 0;
  while (length <= limit && text[length] != '\0') ++length;
  return length;
}

// MD5 of the PIN zero-padded to 64 bytes, in the first half of a zeroed 32-byte field.
// Written into the caller's field so that no copy of it is left behind.
void DigestSuperPin(const char* pin, std::uint32_t length, SuperPinDigest& digest) {
  // The PIN fills a 64-byte block, zero-padded, and the whole block is hashed. The digest
  // therefore covers the padded 64 bytes.
  std::array<std::uint8_t, kMaxSuperPinLength> block{};
  for (std::uint32_t i = 0; i < length; ++i) block[i] = static_cast<std::uint8_t>(pin[i]);
  // Zeroed first because MD5 writes only the first 16 bytes; the last 16 of the 32-byte field sent
  // stay zero.
  digest.fill(0);
  Md5Context context{};
  Md5Start(context);
  Md5Update(context, block.data(), static_cast<std::uint32_t>(block.size()));
  Md5Finish(context, digest.data());
  SecureWipe(block);
  SecureWipe(context);
}

// The first parameter is 0 for every command sent this way; p2 carries the sub-command, such as
// check or logout.
std::int32_t SendInput(DeviceHandle handle, std::uint16_t command, std::uint16_t p2,
                       const std::uint8_t* input, std::uint16_t length) {
  CommandRecord record = MakeCommand(command, 0, p2);
  record.input = input;
  record.inputLength = length;
  return SendWithDeviceTag(record, handle);
}

// True, with the wrong-state code pushed, when the handle is unknown or the token is below the
// asked state.
bool Refused(DeviceHandle handle, std::int32_t level) {
  if (RequireState(handle, level) == 0) return false;
  PushError(kErrorWrongState);
  return true;
}

}  // namespace

std::int32_t Login(DeviceHandle handle, const CredentialWords& words) {
  Credential credential{};
  // The four words are laid out little-endian in 16 bytes; word 0x04030201 becomes bytes 01 02 03
  // 04.
  for (std::size_t k = 0; k < words.size(); ++k) StoreLe32(credential.data() + 4 * k, words[k]);
  if (Refused(handle, kStateOpen)) {
    SecureWipe(credential);
    return 1;
  }
  const std::int32_t sent = SendInput(handle, kCmdUserLogin, 0, credential.data(), kCredentialSize);
  SecureWipe(credential);
  // A refused login sets the token to keyed, so a token that was logged in before loses that
  // state.
  SetDeviceState(handle, sent == 0 ? kStateLoggedIn : kStateKeyed);
  return sent;
}

std::int32_t Logout(DeviceHandle handle) {
  if (Refused(handle, kStateOpen)) return 1;
  // Logout is a super-PIN sub-command that carries no input.
  const std::int32_t sent = SendInput(handle, kCmdSuperPin, kSuperPinLogout, nullptr, 0);
  if (sent != 0) return sent;
  SetDeviceState(handle, kStateKeyed);
  // After a successful logout the device is closed; a failing close turns the result into 1.
  return CloseDevice(handle) != 0 ? 1 : 0;
}

std::int32_t CheckSuperPin(DeviceHandle handle, const char* pin) {
  const std::uint32_t length = BoundedLength(pin, kMaxSuperPinLength);
  if (length > kMaxSuperPinLength) {
    PushError(kErrorBadArgument);
    return 1;
  }
  // Keys the token first; a token that is already keyed sends nothing here.
  if (KeyHandshake(handle) != 0) return 3;
  if (Refused(handle, kStateOpen)) return 1;
  SuperPinDigest digest{};
  DigestSuperPin(pin, length, digest);
  const std::int32_t sent =
      SendInput(handle, kCmdSuperPin, kSuperPinCheck, digest.data(), kDigestFieldSize);
  SecureWipe(digest);
  // As with Login, a refused check leaves the token keyed, not logged in.
  SetDeviceState(handle, sent == 0 ? kStateLoggedIn : kStateKeyed);
  return sent;
}

std::int32_t SetSuperPin(DeviceHandle handle, const char* pin) {
  const std::uint32_t length = BoundedLength(pin, kMaxSuperPinLength);
  if (length > kMaxSuperPinLength) {
    PushError(kErrorBadArgument);
    return 1;
  }
  // Returns 2 both for a token that is not logged in and, below, for a refused command.
  if (Refused(handle, kStateLoggedIn)) return 2;
  SuperPinDigest digest{};
  DigestSuperPin(pin, length, digest);
  const std::int32_t sent = SendInput(handle, kCmdSetSuperPin, 0, digest.data(), kDigestFieldSize);
  SecureWipe(digest);
  if (sent != 0) return 2;
  std::array<char, 64> scratch{};
  // The identity read runs after the new PIN was accepted; its failure is reported as 4.
  return ReadIdentity(handle, scratch.data()) != 0 ? 4 : 0;
}

std::int32_t SetUserPin(DeviceHandle handle, const char* pin, CredentialWords& words) {
  // The length is bounded but never refused: a PIN beyond 32 bytes is cut to 32 by the copy loop,
  // and a shorter one is zero-padded.
  const std::uint32_t length = BoundedLength(pin, kUserPinBlockSize);
  if (Refused(handle, kStateLoggedIn)) return 1;
  std::array<std::uint8_t, kUserPinBlockSize> block{};
  for (std::uint32_t i = 0; i < length && i < kUserPinBlockSize; ++i) {
    block[i] = static_cast<std::uint8_t>(pin[i]);
  }
  const std::int32_t sent = SendInput(handle, kCmdSetUserPin, 0, block.data(), kUserPinBlockSize);
  SecureWipe(block);
  if (sent != 0) return 1;
  // The credential read also requires the logged-in state, so the state is checked again after the
  // PIN command.
  if (Refused(handle, kStateLoggedIn)) return 1;

  Credential credential{};
  CommandRecord record = MakeCommand(kCmdReadCredential);
  record.output = credential.data();
  record.outputLength = kCredentialSize;
  if (SendWithDeviceTag(record, handle) != 0) {
    SecureWipe(credential);
    return 1;
  }
  // This is the inverse of Login's layout, so these words would go back out from Login as the same
  // 16 bytes.
  for (std::size_t k = 0; k < words.size(); ++k) words[k] = LoadLe32(credential.data() + 4 * k);
  SecureWipe(credential);
  return 0;
}

}  // namespace tavro
