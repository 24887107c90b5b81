// SPDX-License-Identifier: BSD-2-Clause
// The software token's command handlers: one per command code, each checking its parameters,
// its lengths and the session's rights before it touches anything.
#include <algorithm>

#include "crypto/des.h"
#include "crypto/wipe.h"
#include "protocol/token_commands.h"
#include "token/token_internal.h"

namespace tavro::sim {
namespace {

using Request = SoftwareToken::Request;
using Answer = SoftwareToken::Answer;

constexpr std::uint8_t kDeviceInfoVersion[] = {1, 0, 2, 3};  // hardware, firmware
constexpr char kProductText[] = "Tavro soft token";
constexpr std::uint16_t kSupportedCommands[] = {0,  1,  2,  3,  5,  6,  7, 10,
                                                15, 16, 17, 19, 20, 23, 24};

// Maps a record number to the state array behind it, so a write through the span lands directly in
// the state. For example, kRecordFirstFile + 2 gives files[2]. Any number not matched gives an
// empty span, and both record commands answer that with kSwBadParameter.
std::span<std::uint8_t> RecordBytes(TokenState& s, std::uint16_t record) {
  if (record == kRecordAppId) return s.appId;
  if (record >= kRecordFirstFile && record < kRecordFirstFile + kFileCount)
    return s.files[record - kRecordFirstFile];
  if (record == kRecordCipherKey) return s.cipherKey;
  return {};
}

// Checks offset + count <= size without computing the sum, so large 16-bit values cannot wrap. For
// example, offset 4000 and count 100 on 4096 fail, because 100 > 96. Offset 4096 with count 0
// passes and selects nothing.
bool InRange(std::uint32_t offset, std::uint32_t count, std::uint32_t size) {
  return offset <= size && count <= size - offset;
}

// Run rejects any inLength above kMaxCommandData before a handler calls this, so the span stays
// inside the request's data area.
std::span<const std::uint8_t> InputOf(const Request& r) { return {r.data, r.inLength}; }

// Bytes 20 to 31 stay zero from the value-initialised array.
std::array<std::uint8_t, 32> Identity(const TokenState& s) {
  std::array<std::uint8_t, 32> id{};
  const Key16 digest = Md5Of({Text("identity"), s.secret});
  std::copy(digest.begin(), digest.end(), id.begin());
  StoreLe32(id.data() + 16, s.serial);
  return id;
}

// Built on each request, so the tries-left counts and flags show the state at the moment of
// reading.
std::array<std::uint8_t, 16> DeviceInfo(const TokenState& s) {
  std::array<std::uint8_t, 16> info{};
  StoreLe32(info.data(), s.serial);
  std::copy(std::begin(kDeviceInfoVersion), std::end(kDeviceInfoVersion), info.begin() + 4);
  info[8] = static_cast<std::uint8_t>(kFileCount);
  info[9] = s.superTriesLeft;
  info[10] = s.credentialTriesLeft;
  // For example, a super login together with a locked credential gives 1 | 8 = 9.
  info[11] = static_cast<std::uint8_t>((s.superLoggedIn ? 1 : 0) | (s.userLoggedIn ? 2 : 0) |
                                       (s.SuperLocked() ? 4 : 0) | (s.CredentialLocked() ? 8 : 0));
  StoreLe32(info.data() + 12, kMemorySize);
  return info;
}

std::array<std::uint8_t, 32> CapsBlock(const TokenState& s) {
  std::array<std::uint8_t, 32> caps{};
  StoreLe16(caps.data(), kMaxCommandData);
  StoreLe16(caps.data() + 2, static_cast<std::uint16_t>(kFileSize));
  caps[4] = static_cast<std::uint8_t>(kFileCount);
  StoreLe16(caps.data() + 5, static_cast<std::uint16_t>(kMemorySize));
  caps[7] = kMaxPinTries;
  std::uint32_t bitmap = 0;
  // Each code sets bit c of a 32-bit word, so every code listed must stay below 32.
  for (auto c : kSupportedCommands) bitmap |= 1u << c;
  StoreLe32(caps.data() + 8, bitmap);
  StoreLe32(caps.data() + 12, s.serial);
  // "Tavro soft token" is exactly 16 characters, so the terminating zero is not copied.
  std::copy_n(kProductText, 16, caps.begin() + 16);
  return caps;
}

// A fixed-size answer, given when the request asks for no more than it holds.
void AnswerFixed(const Request& r, Answer& a, std::span<const std::uint8_t> bytes) {
  // The answer is always the block's full size: a request for 8 bytes of the 16-byte DeviceInfo
  // gets all 16, and outLength 0 is accepted.
  if (r.outLength > bytes.size()) {
    a.status = kSwBadLength;
    return;
  }
  a.Put(bytes);
}

}  // namespace

void SoftwareToken::Run(const Request& r, Answer& a) {
  TokenState& s = state_;
  auto refuse = [&a](std::uint16_t status) { a.status = status; };
  // Bounding both lengths here keeps every later copy from r.data and every Put into the 512-byte
  // answer buffer in bounds.
  if (r.inLength > kMaxCommandData || r.outLength > kMaxCommandData) return refuse(kSwBadLength);
  // The tag's key must match the command: a handshake under a device key, or any other command
  // under the fixed key, is refused.
  if (r.fixedKey != (r.command == kCmdKeyHandshake)) return refuse(kSwBadParameter);

  switch (r.command) {
    case kCmdKeyHandshake: {
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      if (r.inLength != 16 || r.outLength > 32) return refuse(kSwBadLength);
      std::array<std::uint8_t, 4> counter{};
      // The counter is raised before the key is derived, so two fresh handshakes with the same
      // challenge still get different keys.
      StoreLe32(counter.data(), ++s.handshakes);
      const bool fresh = handshake_ == Handshake::kFresh;
      const Key16 key = fresh ? Md5Of({s.secret, Text("session"), InputOf(r), counter})
                              : Md5Of({s.secret, Text("fixed session")});
      const Key16 blind = fresh ? Md5Of({s.secret, Text("blind"), InputOf(r), counter})
                                : Md5Of({s.secret, Text("fixed blind")});
      std::array<std::uint8_t, 32> reply{};
      // The byte sum wraps through the uint8 cast. For example, key 0x10 and blind 0xF0 give 0x10
      // + 0xF0 + 1 = 0x101, stored as 0x01; the host computes 0x01 - 0xF0 - 1 = 0x10.
      for (int i = 0; i < 16; ++i) {
        reply[static_cast<std::size_t>(16 + i)] = blind[static_cast<std::size_t>(i)];
        reply[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
            key[static_cast<std::size_t>(i)] + blind[static_cast<std::size_t>(i)] + 1);
      }
      a.Put(reply);
      // The handshake sets no dirty flag, so the store is not written. Both logins end with the
      // new session.
      s.keyed = true;
      s.sessionKey = key;
      s.superLoggedIn = s.userLoggedIn = false;
      return;
    }
    case kCmdSetSuperPin:
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      if (r.inLength != 32) return refuse(kSwBadLength);
      if (!s.superLoggedIn) return refuse(kSwLoginRequired);
      // Stored as sent; a later check compares all 32 bytes against it.
      std::copy_n(r.data, 32, s.superPinDigest.begin());
      a.dirty = true;
      return;
    case kCmdSuperPin:
      if (r.p1 != 0) return refuse(kSwBadParameter);
      if (r.p2 == kSuperPinLogout) {
        if (r.inLength != 0) return refuse(kSwBadLength);
        s.superLoggedIn = s.userLoggedIn = false;
        return;
      }
      if (r.p2 != kSuperPinCheck) return refuse(kSwBadParameter);
      if (r.inLength != 32) return refuse(kSwBadLength);
      // The digest sent is compared without an early exit; CheckPin counts the try down before
      // acting on the result.
      return CheckPin(s.superTriesLeft, SameBytes(InputOf(r), s.superPinDigest), true, a);
    case kCmdReadIdentity:
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      return AnswerFixed(r, a, Identity(s));
    case kCmdSetUserPin:
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      if (r.inLength != 32) return refuse(kSwBadLength);
      if (!s.LoggedIn()) return refuse(kSwLoginRequired);
      // Same derivation as CredentialFor on a 32-byte block. Refilling the counter is what unlocks
      // a locked credential.
      s.credential = Md5Of({s.secret, InputOf(r)});
      s.credentialTriesLeft = kMaxPinTries;
      a.dirty = true;
      return;
    case kCmdReadCredential:
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      if (!s.LoggedIn()) return refuse(kSwLoginRequired);
      return AnswerFixed(r, a, s.credential);
    case kCmdReadDeviceInfo:
      if (r.p1 != 0 || r.p2 != kDeviceInfoSelector) return refuse(kSwBadParameter);
      return AnswerFixed(r, a, DeviceInfo(s));
    case kCmdUserLogin:
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      if (r.inLength != 16) return refuse(kSwBadLength);
      return CheckPin(s.credentialTriesLeft, SameBytes(InputOf(r), s.credential), false, a);
    case kCmdWriteRecord: {
      const auto record = RecordBytes(s, r.p1);
      if (record.empty()) return refuse(kSwBadParameter);
      // Range is checked before login, so an out-of-range write without a login answers
      // kSwOutOfRange, not kSwLoginRequired.
      if (r.inLength == 0) return refuse(kSwBadLength);
      if (!InRange(r.p2, r.inLength, static_cast<std::uint32_t>(record.size())))
        return refuse(kSwOutOfRange);
      if ((r.p1 == kRecordAppId || r.p1 == kRecordCipherKey) && !s.LoggedIn())
        return refuse(kSwLoginRequired);
      std::copy_n(r.data, r.inLength, record.begin() + r.p2);
      // Any write to record 6 counts, even a partial one such as 8 bytes at offset 0.
      if (r.p1 == kRecordCipherKey) s.cipherKeySet = true;
      a.dirty = true;
      return;
    }
    case kCmdReadRecord: {
      // The cipher key is written only.
      const auto record =
          r.p1 == kRecordCipherKey ? std::span<std::uint8_t>{} : RecordBytes(s, r.p1);
      if (record.empty()) return refuse(kSwBadParameter);
      if (r.outLength == 0) return refuse(kSwBadLength);
      if (!InRange(r.p2, r.outLength, static_cast<std::uint32_t>(record.size())))
        return refuse(kSwOutOfRange);
      // InRange has already bounded p2 + outLength, so this subspan is valid.
      a.Put(record.subspan(r.p2, r.outLength));
      return;
    }
    case kCmdReadCaps:
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      return AnswerFixed(r, a, CapsBlock(s));
    case kCmdIndicator:
      if (r.p1 != 0 || r.p2 != 0) return refuse(kSwBadParameter);
      if (r.inLength != 1) return refuse(kSwBadLength);
      // No dirty flag is set here, so the store is not written for the indicator.
      s.indicator = r.data[0];
      return;
    case kCmdCipher: {
      if (r.p1 != kRecordCipherKey || r.p2 > kCipherDecipher) return refuse(kSwBadParameter);
      // The answer is always inLength bytes, even when outLength asks for fewer.
      if (r.inLength < 8 || r.inLength % 8 != 0 || r.outLength > r.inLength)
        return refuse(kSwBadLength);
      if (!s.cipherKeySet) return refuse(kSwKeyNotSet);
      // The input is copied into the answer first, then transformed there in place.
      a.Put(InputOf(r));
      if (r.p2 == kCipherEncipher)
        TriDesEncryptBlocks(r.inLength, s.cipherKey.data(), a.data.data());
      else
        TriDesDecryptBlocks(r.inLength, s.cipherKey.data(), a.data.data());
      return;
    }
    case kCmdReadMemory:
      if (r.p2 != 0) return refuse(kSwBadParameter);
      // Here p1 is a byte offset into the memory area, not a record number; outLength 0 gives an
      // empty answer.
      if (!InRange(r.p1, r.outLength, kMemorySize)) return refuse(kSwOutOfRange);
      a.Put(std::span(s.memory).subspan(r.p1, r.outLength));
      return;
    case kCmdWriteMemory:
      if (r.p2 != 0) return refuse(kSwBadParameter);
      if (!InRange(r.p1, r.inLength, kMemorySize)) return refuse(kSwOutOfRange);
      std::copy_n(r.data, r.inLength, s.memory.begin() + r.p1);
      // A zero-length write succeeds without writing the store.
      a.dirty = r.inLength != 0;
      return;
    default: return refuse(kSwUnknownCommand);
  }
}

// One try of the super PIN or the credential. The counter is counted down and written before
// the outcome is known, so no answer leaves the token without the try counted; a wrong try
// also ends the session's login.
void SoftwareToken::CheckPin(std::uint8_t& triesLeft, bool matches, bool super, Answer& a) {
  // A counter at zero answers kSwLocked without comparing and without counting.
  if (triesLeft == 0) {
    a.status = kSwLocked;
    return;
  }
  // triesLeft refers to a field of state_, so Persist writes the decremented count. If the write
  // fails, the count is restored and the try does not count.
  --triesLeft;
  if (!Persist()) {
    ++triesLeft;
    a.status = kSwStoreFailed;
    return;
  }
  if (!matches) {
    state_.superLoggedIn = state_.userLoggedIn = false;
    // For example, a wrong try with 1 left reaches 0 and answers kSwLocked, not kSwWrongPin.
    a.status = triesLeft == 0 ? kSwLocked : kSwWrongPin;
    return;
  }
  triesLeft = kMaxPinTries;
  // Marks the refilled counter, so Process writes it to the store.
  a.dirty = true;
  (super ? state_.superLoggedIn : state_.userLoggedIn) = true;
}

}  // namespace tavro::sim
