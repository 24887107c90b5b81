// The device operations behind the exports; each returns 0 or a small failure number and
// leaves its codes on the error stack.
#pragma once

#include <cstdint>

#include "transport/device_table.h"

namespace tavro {

std::int32_t KeyHandshake(DeviceHandle handle);
std::int32_t ReadIdentity(DeviceHandle handle, char* uid33);

std::int32_t ReadRecord(DeviceHandle handle, std::uint16_t record, std::uint16_t offset,
                        std::uint16_t count, std::uint8_t* destination);
std::int32_t WriteRecord(DeviceHandle handle, std::uint16_t record, std::uint16_t offset,
                         std::uint16_t count, const std::uint8_t* source);
std::int32_t ReadMemory(DeviceHandle handle, std::uint16_t offset, std::uint16_t count,
                        std::uint8_t* destination);
std::int32_t WriteMemory(DeviceHandle handle, std::uint16_t offset, std::uint16_t count,
                         const std::uint8_t* source);

std::int32_t ReadAppId(DeviceHandle handle, std::uint8_t* field32);
std::int32_t WriteAppId(DeviceHandle handle, const std::uint8_t* field32);

}  // namespace tavro
