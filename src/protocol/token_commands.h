// SPDX-License-Identifier: BSD-2-Clause
// The token's command set and record numbers, shared by the library and the software token.
#pragma once

#include <cstdint>

namespace tavro {

enum TokenCommand : std::uint16_t {
  kCmdKeyHandshake = 0,
  kCmdSetSuperPin = 1,
  kCmdSuperPin = 2,  // p2 0: check (login); p2 1: log out
  kCmdReadIdentity = 3,
  kCmdSetUserPin = 5,
  kCmdReadCredential = 6,
  kCmdReadDeviceInfo = 7,  // p2 1
  kCmdUserLogin = 10,
  kCmdWriteRecord = 15,
  kCmdReadRecord = 16,
  kCmdReadCaps = 17,
  kCmdIndicator = 19,
  kCmdCipher = 20,  // p1 6, p2 0 encipher / 1 decipher
  kCmdReadMemory = 23,
  kCmdWriteMemory = 24,
};

inline constexpr std::uint16_t kSuperPinCheck = 0;
inline constexpr std::uint16_t kSuperPinLogout = 1;
inline constexpr std::uint16_t kDeviceInfoSelector = 1;
inline constexpr std::uint16_t kCipherEncipher = 0;
inline constexpr std::uint16_t kCipherDecipher = 1;

enum TokenRecord : std::uint16_t {
  kRecordAppId = 0,
  kRecordFirstFile = 1,  // data files 0 to 3 are records 1 to 4
  kRecordCipherKey = 6,
};

inline constexpr std::uint32_t kAppIdSize = 32;
inline constexpr std::uint32_t kFileSize = 4096;
inline constexpr std::uint32_t kFileCount = 4;
inline constexpr std::uint32_t kCipherKeySize = 16;

}  // namespace tavro
