// SPDX-License-Identifier: BSD-2-Clause
#include "errors/error_codes.h"

#include <algorithm>
#include <array>

namespace tavro {
namespace {
// Entries must stay in increasing code order because ErrorMeaning binary-searches this array; an
// entry out of place could make a listed code come back as unknown. std::to_array takes the size
// from the list, so adding an entry needs no count changed. Codes 508 and 512 have no entry, and
// neither has 0.
constexpr auto kCodes = std::to_array<ErrorCodeInfo>({
    {kErrorBadArgument, "an argument or range was refused"},
    {kErrorNoToken, "no token was found or accepted"},
    {kErrorUnknownHandle, "the device handle is unknown, closed, or from an earlier discovery"},
    {kErrorWrongState,
     "the token is not in the state the operation needs (open, keyed or logged in)"},
    {kErrorNotOpen, "the token or its transport is not open"},
    {kErrorReadReport, "reading the answer report failed"},
    {kErrorReadLength, "the answer report had the wrong length"},
    {kErrorWriteReport, "writing the command report failed"},
    {kErrorWriteLength, "the command report was written with the wrong length"},
    {kErrorReadTimedOut, "the token did not answer in time"},
    {kErrorReadWait, "waiting for the answer report failed"},
    {kErrorWriteTimedOut, "the command report could not be written in time"},
    {kErrorWriteWait, "waiting for the command report to be written failed"},
    {kErrorFlush, "discarding the token's pending input failed"},
    {kErrorNoCommandMemory, "no memory to build the command"},
    {kErrorNoDeviceKey, "no per-device key: the handle is unknown"},
    {kErrorNoFrameMemory, "no memory to build the request frame"},
    {kErrorTransceive, "sending the command or receiving its answer failed"},
    {kErrorInvalidAnswer, "the answer frame is not valid"},
    {kErrorForeignAnswer, "the answer does not belong to the command"},
    {kErrorTokenRefused, "the token refused the command"},
    {kErrorShortAnswer, "the answer carries fewer data bytes than asked for"},
    {kErrorExchangeLock,
     "the machine-wide exchange lock could not be opened or taken; nothing was sent"},
    {kErrorAnswerCrc, "the answer's checksum does not match"},
    {kErrorAnswerDataShort, "the answer's data is shorter than asked for"},
    {kErrorAnswerTooLong, "the answer declares more than 512 data bytes"},
    {kErrorAnswerTag, "the answer's tag differs from the command's"},
    {kErrorAnswerNonce, "the answer's nonce differs from the command's"},
    {kErrorInputTooLong, "the command's input is longer than one frame carries (512 bytes)"},
    {kErrorStatus8000, "the token refused the command with status 0x8000"},
    {kErrorStatus8010, "the token refused the command with status 0x8010"},
    {kErrorStatus8020, "the token refused the command with status 0x8020"},
    {kErrorStatus8030, "the token refused the command with status 0x8030"},
    {kErrorStatus8040, "the token refused the command with status 0x8040"},
    {kErrorStatus8050, "the token refused the command with status 0x8050"},
    {kErrorStatus8060, "the token refused the command with status 0x8060"},
    {kErrorStatus8100, "the token refused the command with status 0x8100 or 0x01FC"},
    {kErrorStatus8200, "the token refused the command with status 0x8200"},
    {kErrorStatus8201, "the token refused the command with status 0x8201"},
    {kErrorStatus8300, "the token refused the command with status 0x8300"},
    {kErrorStatus8500, "the token refused the command with status 0x8500"},
    {kErrorStatus8600, "the token refused the command with status 0x8600"},
    {kErrorStatus8700, "the token refused the command with status 0x8700"},
    {kErrorStatus8800, "the token refused the command with status 0x8800"},
    {kErrorStatus8900, "the token refused the command with status 0x8900"},
    {kErrorStatus8A00, "the token refused the command with status 0x8A00"},
    {kErrorStatus8B00, "the token refused the command with status 0x8B00"},
    {kErrorStatus8C00, "the token refused the command with status 0x8C00"},
    {kErrorUnknownStatus, "the token answered with an unknown status"},
});
}  // namespace

// The span views a namespace-scope array that lives for the whole program, so callers may keep it;
// it holds exactly the codes ErrorMeaning recognises.
std::span<const ErrorCodeInfo> ErrorCodeTable() { return kCodes; }

// The pointer returned is to a string literal, so it never needs freeing and stays valid.
const char* ErrorMeaning(std::int32_t code) {
  // lower_bound finds the first entry whose code is not less than the one asked for: for 508 that
  // is the entry for 509, for 1 the entry for 2, and for anything above 521 the end.
  auto it = std::lower_bound(kCodes.begin(), kCodes.end(), code,
                             [](const ErrorCodeInfo& e, std::int32_t c) { return e.code < c; });
  // Only an exact match counts, so the neighbours found above for absent codes yield nullptr
  // rather than another code's meaning.
  return it != kCodes.end() && it->code == code ? it->meaning : nullptr;
}

}  // namespace tavro
