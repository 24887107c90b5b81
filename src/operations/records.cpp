// SPDX-License-Identifier: BSD-2-Clause
// Token records, the four data files built on them, and the memory area.
#include <cstdint>

#include "exchange/command.h"
#include "protocol/token_commands.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"

namespace tavro {
namespace {

// Every record and memory command needs an open token.
bool RefusedBelowOpen(DeviceHandle handle) {
  // Any nonzero answer from RequireState refuses the command, and the wrong-state error is pushed
  // here in either case, so the caller sees it on top of the stack.
  if (RequireState(handle, kStateOpen) == 0) return false;
  PushError(kErrorWrongState);
  return true;
}

// Builds one command with p1 and p2 as its two parameters and count bytes to be received into
// destination; returns 1 without sending when the token is not open, else SendWithDeviceTag's
// result.
std::int32_t SendRead(DeviceHandle handle, std::uint16_t command, std::uint16_t p1,
                      std::uint16_t p2, std::uint16_t count, std::uint8_t* destination) {
  if (RefusedBelowOpen(handle)) return 1;
  CommandRecord record = MakeCommand(command, p1, p2);
  record.output = destination;
  record.outputLength = count;
  return SendWithDeviceTag(record, handle);
}

// The write twin of SendRead: count bytes of source go out as the command's input.
std::int32_t SendWrite(DeviceHandle handle, std::uint16_t command, std::uint16_t p1,
                       std::uint16_t p2, std::uint16_t count, const std::uint8_t* source) {
  if (RefusedBelowOpen(handle)) return 1;
  CommandRecord record = MakeCommand(command, p1, p2);
  record.input = source;
  record.inputLength = count;
  return SendWithDeviceTag(record, handle);
}

// One command cannot carry more than 512 bytes, and memory is not split; only 16 bits of the
// offset travel, so a larger one would reach another place than the caller named.
bool MemoryRequestRefused(std::uint32_t offset, std::uint32_t count) {
  // Both limits are inclusive: a count equal to kMaxMemoryTransfer or an offset equal to
  // kMaxMemoryOffset passes.
  if (count <= kMaxMemoryTransfer && offset <= kMaxMemoryOffset) return false;
  PushError(kErrorBadArgument);
  return true;
}

// What a data-file transfer works from.
struct FileTransfer {
  std::int32_t record;
  std::uint32_t fileSize;
  std::uint32_t chunkSize;
  std::uint32_t startOffset;
};

// 0 and the descriptor filled when the file number, the handle and the range are accepted;
// otherwise 1 with 2 pushed and nothing sent.
std::int32_t PrepareFileTransfer(DeviceHandle handle, std::int32_t file, std::uint32_t offset,
                                 std::uint32_t count, FileTransfer& transfer) {
  // file is a zero-based index below kFileCount; it becomes the record kRecordFirstFile + file
  // below.
  if (file < 0 || file >= static_cast<std::int32_t>(kFileCount)) {
    PushError(kErrorBadArgument);
    return 1;
  }
  // A handle with no device info is refused as a bad argument before the range is looked at.
  if (GetDeviceInfo(handle) == nullptr) {
    PushError(kErrorBadArgument);
    return 1;
  }
  // Every data file is taken to be kFileSize bytes long and is moved in pieces of at most
  // kMaxCommandData bytes.
  transfer = FileTransfer{file + kRecordFirstFile, kFileSize, kMaxCommandData, offset};
  // Written so that offset + count cannot overflow.
  if (offset > transfer.fileSize || count > transfer.fileSize - offset) {
    PushError(kErrorBadArgument);
    return 1;
  }
  return 0;
}

// Buffer is the caller's pointer (const for writes) and Chunk moves one piece; the transfer stops
// with 1 at the first piece that fails.
template <typename Buffer, typename Chunk>
std::int32_t RunFileTransfer(DeviceHandle handle, std::int32_t file, std::uint32_t offset,
                             std::uint32_t count, Buffer buffer, Chunk chunk) {
  FileTransfer transfer{};
  if (PrepareFileTransfer(handle, file, offset, count, transfer) != 0) return 1;
  // With a chunk size of 512 and count 1200, the pieces are 512, 512 and 176 bytes at startOffset,
  // +512 and +1024; a count of 0 sends nothing and still succeeds.
  for (std::uint32_t done = 0; done < count; done += transfer.chunkSize) {
    const std::uint32_t length =
        count - done < transfer.chunkSize ? count - done : transfer.chunkSize;
    // Every piece goes to the same record at its own offset, and buffer + done keeps the caller's
    // pointer in step.
    if (chunk(static_cast<std::uint16_t>(transfer.record),
              static_cast<std::uint16_t>(transfer.startOffset + done),
              static_cast<std::uint16_t>(length), buffer + done) != 0) {
      return 1;  // earlier chunks stay transferred
    }
  }
  // The stack is cleared only after every piece has succeeded; a failing piece returns with it
  // untouched here.
  ClearErrors();
  return 0;
}

}  // namespace

// record and offset travel as the command's two parameters, with no range check, unlike
// ReadDataFile.
std::int32_t ReadRecord(DeviceHandle handle, std::uint16_t record, std::uint16_t offset,
                        std::uint16_t count, std::uint8_t* destination) {
  return SendRead(handle, kCmdReadRecord, record, offset, count, destination);
}

std::int32_t WriteRecord(DeviceHandle handle, std::uint16_t record, std::uint16_t offset,
                         std::uint16_t count, const std::uint8_t* source) {
  return SendWrite(handle, kCmdWriteRecord, record, offset, count, source);
}

// The 16-bit offset is the first parameter and the second is always 0.
std::int32_t ReadMemory(DeviceHandle handle, std::uint16_t offset, std::uint16_t count,
                        std::uint8_t* destination) {
  return SendRead(handle, kCmdReadMemory, offset, 0, count, destination);
}

std::int32_t WriteMemory(DeviceHandle handle, std::uint16_t offset, std::uint16_t count,
                         const std::uint8_t* source) {
  return SendWrite(handle, kCmdWriteMemory, offset, 0, count, source);
}

// Taking 32-bit values lets an oversized request be refused rather than cut down; once the check
// passes, the casts below keep the values as given.
std::int32_t ReadMemoryArea(DeviceHandle handle, std::uint32_t offset, std::uint32_t count,
                            std::uint8_t* destination) {
  if (MemoryRequestRefused(offset, count)) return 1;
  return ReadMemory(handle, static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(count),
                    destination);
}

std::int32_t WriteMemoryArea(DeviceHandle handle, std::uint32_t offset, std::uint32_t count,
                             const std::uint8_t* source) {
  if (MemoryRequestRefused(offset, count)) return 1;
  return WriteMemory(handle, static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(count),
                     source);
}

// Each piece is one ReadRecord on the same handle, so the open-state check is repeated for every
// piece.
std::int32_t ReadDataFile(DeviceHandle handle, std::int32_t file, std::uint32_t offset,
                          std::uint32_t count, std::uint8_t* destination) {
  return RunFileTransfer(
      handle, file, offset, count, destination,
      [handle](std::uint16_t record, std::uint16_t at, std::uint16_t length, std::uint8_t* part) {
        return ReadRecord(handle, record, at, length, part);
      });
}

// A failure partway leaves the earlier pieces written on the token; nothing is undone.
std::int32_t WriteDataFile(DeviceHandle handle, std::int32_t file, std::uint32_t offset,
                           std::uint32_t count, const std::uint8_t* source) {
  return RunFileTransfer(
      handle, file, offset, count, source,
      [handle](std::uint16_t record, std::uint16_t at, std::uint16_t length,
               const std::uint8_t* part) { return WriteRecord(handle, record, at, length, part); });
}

}  // namespace tavro
