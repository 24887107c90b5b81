// SPDX-License-Identifier: BSD-2-Clause
// The device operations behind the exports; each returns 0 or a small failure number and
// leaves its codes on the error stack.
#pragma once

#include <array>
#include <cstdint>

#include "transport/handle_table.h"

namespace tavro {

inline constexpr int kMaxHandles = 32;
inline constexpr std::uint32_t kMaxMemoryTransfer = 512;
inline constexpr std::uint32_t kMaxMemoryOffset = 0xFFFF;  // the command carries 16 bits
inline constexpr std::uint32_t kMaxSuperPinLength = 64;
inline constexpr std::uint32_t kUserPinBlockSize = 32;

using AppIdField = std::array<std::uint8_t, 32>;
using CredentialWords = std::array<std::uint32_t, 4>;

// Identity and indicator.
// 0 keyed (already, or now); 1 unknown handle or the handshake exchange failed.
std::int32_t KeyHandshake(DeviceHandle handle);
// 0 written; 1 state; 2 the exchange failed (buffer untouched).
std::int32_t ReadIdentity(DeviceHandle handle, char* uid33);
// 0 the token took the indicator byte (low 8 bits of value).
std::int32_t SetIndicator(DeviceHandle handle, std::int32_t value);

// Records and memory.
std::int32_t ReadRecord(DeviceHandle handle, std::uint16_t record, std::uint16_t offset,
                        std::uint16_t count, std::uint8_t* destination);
std::int32_t WriteRecord(DeviceHandle handle, std::uint16_t record, std::uint16_t offset,
                         std::uint16_t count, const std::uint8_t* source);
std::int32_t ReadMemory(DeviceHandle handle, std::uint16_t offset, std::uint16_t count,
                        std::uint8_t* destination);
std::int32_t WriteMemory(DeviceHandle handle, std::uint16_t offset, std::uint16_t count,
                         const std::uint8_t* source);
// Memory transfers as the caller asks them: more than 512 bytes, or an offset above 0xFFFF,
// is refused (2) before anything is sent.
std::int32_t ReadMemoryArea(DeviceHandle handle, std::uint32_t offset, std::uint32_t count,
                            std::uint8_t* destination);
std::int32_t WriteMemoryArea(DeviceHandle handle, std::uint32_t offset, std::uint32_t count,
                             const std::uint8_t* source);
// Data file 0 to 3, split into 512-byte commands; 0 when every chunk went through.
std::int32_t ReadDataFile(DeviceHandle handle, std::int32_t file, std::uint32_t offset,
                          std::uint32_t count, std::uint8_t* destination);
std::int32_t WriteDataFile(DeviceHandle handle, std::int32_t file, std::uint32_t offset,
                           std::uint32_t count, const std::uint8_t* source);

// Application identifier.
// The stored field from a text: its bytes up to the NUL, at most 32, zero-padded.
AppIdField MakeAppIdField(const char* text);
std::int32_t ReadAppId(DeviceHandle handle, std::uint8_t* field32);
std::int32_t WriteAppId(DeviceHandle handle, const std::uint8_t* field32);
// 0 read and written as text (at most 32 bytes and a NUL); 1 any failure, nothing written.
std::int32_t ReadAppIdText(DeviceHandle handle, char* text33);

// Discovery.
// Keys a freshly opened row's token and stores its information block; 0 when it is usable.
std::int32_t AcceptRow(DeviceHandle handle);
// 0 at least one token accepted; 1 none (3 pushed). *count always written.
std::int32_t FindAllTokens(DeviceHandle* handles, std::int32_t* count);
// 0 at least one token matched the field; 1 none (3 pushed). *count always written.
std::int32_t FindTokens(const AppIdField& wanted, DeviceHandle* handles, std::int32_t* count);
// 0 the token answered the identity read.
std::int32_t CheckExist(DeviceHandle handle);
// 0 done; 1 the information read failed; 2 the capability read failed.
std::int32_t ReadDevCaps(DeviceHandle handle, std::uint32_t* infoLow, std::uint8_t* caps32,
                         std::uint32_t* infoBytes8, std::uint32_t* infoHigh);

// PINs, login and logout.
std::int32_t Login(DeviceHandle handle, const CredentialWords& credential);
std::int32_t Logout(DeviceHandle handle);
// 0 accepted; 1 too long (2); 3 handshake failed; else the exchange's result.
std::int32_t CheckSuperPin(DeviceHandle handle, const char* pin);
// 0 changed; 1 too long (2); 2 not logged in or refused; 4 the identity read after it failed.
std::int32_t SetSuperPin(DeviceHandle handle, const char* pin);
// 0 changed and *credential written; 1 any failure.
std::int32_t SetUserPin(DeviceHandle handle, const char* pin, CredentialWords& credential);

// Triple-DES service on the token.
// 0 stored; 1 any failure.
std::int32_t SetCipherKey(DeviceHandle handle, const char* keyText);
// direction 0 encipher, 1 decipher; 0 when every chunk went through.
std::int32_t RunCipher(DeviceHandle handle, std::uint16_t direction, std::int32_t count,
                       std::uint8_t* data);

}  // namespace tavro
