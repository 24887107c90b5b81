#include "token/software_token.h"

#include <algorithm>
#include <optional>

#include "crypto/crc16.h"
#include "crypto/des.h"
#include "crypto/wipe.h"
#include "token/token_internal.h"
#include "token/token_store.h"

namespace tavro::sim {

const Key16 kTokenTransportKey{0x3C, 0x91, 0x0E, 0x5A, 0xD2, 0x47, 0xB8, 0x16,
                               0x6F, 0xA3, 0x29, 0xE4, 0x75, 0x0B, 0xC8, 0x5D};

namespace {

constexpr std::size_t kReportSize = 530;
constexpr int kFrameSizeCiphered = 528;  // bytes 1 to 528
constexpr std::uint8_t kFirstFixedTag = 201;
constexpr int kOffCommand = 1, kOffInLength = 3, kOffOutLength = 5, kOffP1 = 7, kOffP2 = 9,
              kOffData = 11, kOffNonce = 523, kOffCrc = 527;
constexpr int kOffStatus = 1, kOffAnswerLength = 5;

std::uint16_t GetLe16(const Frame& f, int at) {
  return static_cast<std::uint16_t>(f[static_cast<std::size_t>(at)] |
                                    f[static_cast<std::size_t>(at) + 1] << 8);
}
void PutLe16(Frame& f, int at, std::uint16_t v) {
  f[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
  f[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t FrameCrc(const Frame& f) {
  return Crc16Kermit(std::span<const std::uint8_t>(f.data(), kOffCrc));
}

}  // namespace

TokenState FactoryState(std::uint32_t serial) {
  TokenState s;
  s.serial = serial;
  std::array<std::uint8_t, 4> serialBytes{};
  PutLe32(serialBytes.data(), serial);
  s.secret = Md5Of({Text("token secret"), serialBytes});
  s.superPinDigest = SuperPinDigestOf(kFactorySuperPin);
  s.credential = CredentialFor(s, kFactoryUserPin);
  return s;
}

Key16 CredentialFor(const TokenState& state, const std::string& userPin) {
  std::array<std::uint8_t, 32> block{};
  std::copy_n(userPin.begin(), std::min<std::size_t>(userPin.size(), block.size()), block.begin());
  Key16 credential = Md5Of({state.secret, block});
  SecureWipe(block);
  return credential;
}

std::array<std::uint8_t, 32> SuperPinDigestOf(const std::string& superPin) {
  std::array<std::uint8_t, 64> block{};
  std::copy_n(superPin.begin(), std::min<std::size_t>(superPin.size(), block.size()),
              block.begin());
  const Key16 digest = Md5Of({block});
  SecureWipe(block);
  std::array<std::uint8_t, 32> out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

SoftwareToken::SoftwareToken(const TokenState& state, std::string storePath)
    : state_(state), storePath_(std::move(storePath)) {}

std::shared_ptr<SoftwareToken> SoftwareToken::CreateInMemory(std::uint32_t serial) {
  return std::make_shared<SoftwareToken>(FactoryState(serial));
}

std::shared_ptr<SoftwareToken> SoftwareToken::OpenStore(const std::string& path,
                                                        std::uint32_t serialIfNew,
                                                        std::string* error) {
  TokenState state;
  switch (ReadStoreFile(path, &state, error)) {
    case StoreRead::kLoaded:
      return std::make_shared<SoftwareToken>(state, path);
    case StoreRead::kRefused:
      return nullptr;
    case StoreRead::kMissing:
      break;
  }
  state = FactoryState(serialIfNew);
  if (!WriteStoreFile(path, state, error)) return nullptr;
  return std::make_shared<SoftwareToken>(state, path);
}

bool SoftwareToken::Persist() {
  return storePath_.empty() || WriteStoreFile(storePath_, state_, nullptr);
}

void SoftwareToken::OnOutputReport(std::span<const std::uint8_t> report,
                                   std::deque<std::vector<std::uint8_t>>& input) {
  if (report.size() != kReportSize || report[0] != 0) return;  // not a command report
  Frame request{};
  std::copy(report.begin() + 1, report.end(), request.begin());
  const Frame answer = Process(request);
  if (faults_.silent > 0) {
    --faults_.silent;  // the command ran; its answer is lost
    return;
  }
  std::vector<std::uint8_t> out(kReportSize, 0);
  std::copy(answer.begin(), answer.end(), out.begin() + 1);
  input.push_back(std::move(out));
}

Frame SoftwareToken::Process(const Frame& wire) {
  ++requestCount_;
  lastWireRequest_ = wire;
  const std::uint8_t tag = wire[0];
  const bool fixedKey = tag >= kFirstFixedTag;
  const bool noSession = !fixedKey && !state_.keyed;
  // Without a session the token has no device key and answers under the one it knows.
  Key16 key = (fixedKey || noSession) ? kTokenTransportKey : state_.sessionKey;

  Frame plain = wire;
  TriDesDecryptBlocks(kFrameSizeCiphered, key.data(), plain.data() + 1);
  lastPlainRequest_ = plain;

  Answer answer;
  if (FrameCrc(plain) != GetLe16(plain, kOffCrc)) {
    answer.status = kSwBadFrame;
  } else if (noSession) {
    answer.status = kSwNoSession;
  } else if (faults_.status > 0) {
    --faults_.status;
    answer.status = faults_.forcedStatus;
  } else {
    const Request request{fixedKey,
                          GetLe16(plain, kOffCommand),
                          GetLe16(plain, kOffInLength),
                          GetLe16(plain, kOffOutLength),
                          GetLe16(plain, kOffP1),
                          GetLe16(plain, kOffP2),
                          plain.data() + kOffData};
    std::optional<TokenState> before;
    if (!storePath_.empty()) before = state_;
    Run(request, answer);
    if (answer.dirty && !Persist()) {
      state_ = *before;
      answer = Answer{};
      answer.status = kSwStoreFailed;
    }
  }
  if (answer.status != kSwSuccess) answer.length = 0;

  Frame out{};
  out[0] = tag;
  PutLe16(out, kOffStatus, answer.status);
  PutLe16(out, kOffAnswerLength, answer.length);
  std::copy_n(answer.data.begin(), answer.length, out.begin() + kOffData);
  std::copy_n(plain.begin() + kOffNonce, 4, out.begin() + kOffNonce);
  if (faults_.otherTag > 0) {
    --faults_.otherTag;
    out[0] = static_cast<std::uint8_t>(tag + 1);
  }
  if (faults_.otherNonce > 0) {
    --faults_.otherNonce;
    out[kOffNonce] ^= 0x5A;
  }
  if (faults_.dataLength > 0) {
    --faults_.dataLength;
    PutLe16(out, kOffAnswerLength, faults_.forcedDataLength);
  }
  PutLe16(out, kOffCrc, FrameCrc(out));
  if (faults_.badCrc > 0) {
    --faults_.badCrc;
    out[kOffCrc] ^= 0xFF;
  }
  TriDesEncryptBlocks(kFrameSizeCiphered, key.data(), out.data() + 1);
  SecureWipe(plain);
  SecureWipe(answer.data);
  SecureWipe(key);
  return out;
}

}  // namespace tavro::sim
