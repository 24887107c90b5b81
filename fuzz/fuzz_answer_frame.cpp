// SPDX-License-Identifier: BSD-2-Clause
// Hostile answer frames reaching the frame exchange from a token on the simulated machine.
//
// Input: a control byte, the expected output length (2 bytes, LE), the command's low byte,
// then the answer. Control bits 0-1 choose how the answer is made:
//   0 raw:    the bytes are the 529-byte answer frame as it travels (short input padded with 0);
//   1 sealed: the bytes are the plain answer; the request's tag and nonce are echoed, the CRC
//             fixed and the frame enciphered under the right key, so that the deep checks run;
//   2 sealed without echo: as 1, but tag and nonce are the fuzzer's;
//   3 report: the bytes are the whole input report, of whatever length.
// Bit 2 sends under a fixed-key tag, bit 3 gives the command an output buffer, bit 4 runs the
// whole exchange with its retries instead of one attempt.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "errors/error_stack.h"
#include "exchange/attempt.h"
#include "exchange/command.h"
#include "exchange/frame_fields.h"
#include "fuzz_check.h"
#include "machine/sim_machine.h"
#include "transport/handle_table.h"

namespace {

using namespace tavro;

constexpr DeviceKey kDeviceKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

class HostileToken : public sim::DeviceModel {
 public:
  HostileToken(int mode, std::span<const std::uint8_t> answer) : mode_(mode), answer_(answer) {}

  void OnOutputReport(std::span<const std::uint8_t> report,
                      std::deque<std::vector<std::uint8_t>>& input) override {
    if (mode_ == 3) {
      input.emplace_back(answer_.begin(), answer_.end());
      return;
    }
    Frame frame{};
    std::memcpy(frame.data(), answer_.data(), std::min(answer_.size(), frame.size()));
    if (mode_ != 0 && report.size() == kFrameSize + 1) {
      Frame request{};
      std::memcpy(request.data(), report.data() + 1, kFrameSize);
      const DeviceKey& key = request[0] >= kFirstFixedKeyTag ? kFixedTransportKey : kDeviceKey;
      DecipherFrame(request, key);
      if (mode_ == 1) {
        frame[0] = request[0];
        std::memcpy(frame.data() + kFrameNonce, request.data() + kFrameNonce, kFrameNonceSize);
      }
      SealFrameCrc(frame);
      EncipherFrame(frame, key);
    }
    std::vector<std::uint8_t> out(kFrameSize + 1, 0);
    std::memcpy(out.data() + 1, frame.data(), kFrameSize);
    input.push_back(std::move(out));
  }

 private:
  int mode_;
  std::span<const std::uint8_t> answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t control = data[0];
  const std::uint16_t outputLength = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const std::uint8_t command = data[3];
  const std::span<const std::uint8_t> answer(data + 4, size - 4);

  sim::Machine machine;
  machine.AddDevice(kTokenIds[0].vendor, kTokenIds[0].product,
                    std::make_shared<HostileToken>(control & 3, answer));
  CHECK(OpenDevices(kTokenFilter) == 1);
  const DeviceHandle handle = HandleAt(0);
  SetDeviceKey(handle, kDeviceKey);

  // The output exactly as long as asked, so that a write beyond it is caught, plus a canary
  // copy to see that a failed command leaves it untouched.
  const bool withOutput = (control & 8) != 0;
  std::vector<std::uint8_t> output(withOutput ? outputLength : 0, 0xA5);
  CommandRecord record = MakeCommand(command);
  record.tag = (control & 4) ? 213 : 12;
  record.output = withOutput ? output.data() : nullptr;
  record.outputLength = outputLength;

  const std::int32_t result =
      (control & 16) ? ExchangeCommand(record, handle) : ExchangeFrame(handle, record, 2000);
  CHECK(result == 0 || (result >= 3 && result <= 7));
  CHECK(record.tag == ((control & 4) ? 213 : 12));
  if (result == 0) {
    CHECK(ErrorStack().count == 0);
    if ((control & 3) == 1) {
      // A sealed answer's data, as the fuzzer wrote it (zero beyond the input).
      for (std::size_t i = 0; i < output.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(kAnsData) + i;
        CHECK(output[i] == (at < answer.size() ? answer[at] : 0));
      }
    }
  } else {
    CHECK(ErrorStack().count >= 1);
    for (std::uint8_t b : output) CHECK(b == 0xA5);
  }
  CloseDevice(handle);
  return 0;
}
