/*
 * Maps each error code the library pushes to a one-line meaning a user can read. The codes live in
 * one compile-time array sorted by code. ErrorCodeTable hands out the whole array as a span, and
 * ErrorMeaning looks a code up by binary search. That search works only while the array stays in
 * increasing code order, so a new entry must go in its sorted place. The array has gaps (508 and
 * 512 are absent, for example), and a code in a gap yields nullptr.
 */
#include "interface/error_codes.h"

#include <algorithm>
#include <array>

namespace tavro {
namespace {
// std::to_array takes its length from the list, so adding or removing an entry changes no count
// elsewhere. Entries must stay in increasing code order because ErrorMeaning's lower_bound relies
// on it; with a duplicate code, only the first of the pair could be found.
constexpr auto kCodes = std::to_array<ErrorCodeInfo>({
    {2, "an argument or range was refused"},
    {3, "no token was found or accepted"},
    {4, "the device handle is unknown, closed, or from an earlier discovery"},
    {5, "the token is not in the state the operation needs (open, keyed or logged in)"},
    {6, "the token or its transport is not open"},
    {20, "reading the answer report failed"},
    {21, "the answer report had the wrong length"},
    {22, "writing the command report failed"},
    {23, "the command report was written with the wrong length"},
    {24, "the token did not answer in time"},
    {25, "waiting for the answer report failed"},
    {26, "the command report could not be written in time"},
    {27, "waiting for the command report to be written failed"},
    {28, "discarding the token's pending input failed"},
    {100, "no memory to build the command"},
    {101, "no per-device key: the handle is unknown"},
    {102, "no memory to build the request frame"},
    {103, "sending the command or receiving its answer failed"},
    {104, "the answer frame is not valid"},
    {105, "the answer does not belong to the command"},
    {106, "the token refused the command"},
    {107, "the answer carries fewer data bytes than asked for"},
    {108, "the machine-wide exchange lock could not be opened or taken; nothing was sent"},
    {111, "the answer's checksum does not match"},
    {112, "the answer's data is shorter than asked for"},
    {113, "the answer declares more than 512 data bytes"},
    {114, "the answer's tag differs from the command's"},
    {115, "the answer's nonce differs from the command's"},
    {116, "the command's input is longer than one frame carries (512 bytes)"},
    {500, "the token refused the command with status 0x8000"},
    {501, "the token refused the command with status 0x8010"},
    {502, "the token refused the command with status 0x8020"},
    {503, "the token refused the command with status 0x8030"},
    {504, "the token refused the command with status 0x8040"},
    {505, "the token refused the command with status 0x8050"},
    {506, "the token refused the command with status 0x8060"},
    {507, "the token refused the command with status 0x8100 or 0x01FC"},
    {509, "the token refused the command with status 0x8200"},
    {510, "the token refused the command with status 0x8201"},
    {511, "the token refused the command with status 0x8300"},
    {513, "the token refused the command with status 0x8500"},
    {514, "the token refused the command with status 0x8600"},
    {515, "the token refused the command with status 0x8700"},
    {516, "the token refused the command with status 0x8800"},
    {517, "the token refused the command with status 0x8900"},
    {518, "the token refused the command with status 0x8A00"},
    {519, "the token refused the command with status 0x8B00"},
    {520, "the token refused the command with status 0x8C00"},
    {521, "the token answered with an unknown status"},
});
}  // namespace

// The span views the static array, so it stays valid for the whole run and a caller may keep it.
std::span<const ErrorCodeInfo> ErrorCodeTable() { return kCodes; }

const char* ErrorMeaning(std::int32_t code) {
  // lower_bound returns the first entry whose code is not below the asked code; for 508 it lands
  // on the 509 entry.
  auto it = std::lower_bound(kCodes.begin(), kCodes.end(), code,
                             [](const ErrorCodeInfo& e, std::int32_t c) { return e.code < c; });
  // The equality test tells a hit from a gap. For 508 the found entry is 509, so nullptr is
  // returned. Past the last code, say 600, the iterator is end() and nullptr is returned too.
  return it != kCodes.end() && it->code == code ? it->meaning : nullptr;
}

}  // namespace tavro
