// SPDX-License-Identifier: BSD-2-Clause
#include "token/software_token.h"

#include <algorithm>
#include <optional>

#include "crypto/wipe.h"
#include "token/token_internal.h"
#include "token/token_store.h"

namespace tavro::sim {

namespace {

constexpr std::size_t kReportSize = kFrameSize + 1;  // report ID 0, then the frame

}  // namespace

// Every mode other than kFixed is named "fresh".
const char* HandshakeName(Handshake mode) { return mode == Handshake::kFixed ? "fixed" : "fresh"; }

// The match is exact and case-sensitive.
std::optional<Handshake> ParseHandshake(std::string_view word) {
  if (word == "fresh") return Handshake::kFresh;
  if (word == "fixed") return Handshake::kFixed;
  return std::nullopt;
}

TokenState FactoryState(std::uint32_t serial) {
  TokenState s;
  s.serial = serial;
  std::array<std::uint8_t, 4> serialBytes{};
  StoreLe32(serialBytes.data(), serial);
  // The secret depends on the serial alone, so two tokens with the same serial share the same
  // secret and credentials.
  s.secret = Md5Of({Text("token secret"), serialBytes});
  s.superPinDigest = SuperPinDigestOf(kFactorySuperPin);
  // Must come after the secret is set, because the credential is derived from it.
  s.credential = CredentialFor(s, kFactoryUserPin);
  return s;
}

Key16 CredentialFor(const TokenState& state, const std::string& userPin) {
  std::array<std::uint8_t, 32> block{};
  // For example, "1234" gives 4 PIN bytes followed by 28 zeros. Text beyond 32 bytes is dropped.
  std::copy_n(userPin.begin(), std::min<std::size_t>(userPin.size(), block.size()), block.begin());
  Key16 credential = Md5Of({state.secret, block});
  SecureWipe(block);
  return credential;
}

std::array<std::uint8_t, 32> SuperPinDigestOf(const std::string& superPin) {
  std::array<std::uint8_t, 64> block{};
  std::copy_n(superPin.begin(), std::min<std::size_t>(superPin.size(), block.size()),
              block.begin());
  // The 16-byte digest becomes bytes 0 to 15 of the result; bytes 16 to 31 stay zero.
  const Key16 digest = Md5Of({block});
  SecureWipe(block);
  std::array<std::uint8_t, 32> out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

SoftwareToken::SoftwareToken(const TokenState& state, std::string storePath)
    : state_(state), storePath_(std::move(storePath)) {}

std::shared_ptr<SoftwareToken> SoftwareToken::CreateInMemory(std::uint32_t serial) {
  // With no store path, Persist always succeeds for this token.
  return std::make_shared<SoftwareToken>(FactoryState(serial));
}

std::shared_ptr<SoftwareToken> SoftwareToken::OpenStore(const std::string& path,
                                                        std::uint32_t serialIfNew,
                                                        std::string* error) {
  TokenState state;
  switch (ReadStoreFile(path, &state, error)) {
    case StoreRead::kLoaded: return std::make_shared<SoftwareToken>(state, path);
    // A refused store is left as it is; ReadStoreFile has set *error.
    case StoreRead::kRefused: return nullptr;
    case StoreRead::kMissing: break;
  }
  state = FactoryState(serialIfNew);
  // A new store is written before the token is returned, so a path that cannot be written gives
  // nullptr.
  if (!WriteStoreFile(path, state, error)) return nullptr;
  return std::make_shared<SoftwareToken>(state, path);
}

bool SoftwareToken::Persist() {
  return storePath_.empty() || WriteStoreFile(storePath_, state_, nullptr);
}

void SoftwareToken::OnOutputReport(std::span<const std::uint8_t> report,
                                   std::deque<std::vector<std::uint8_t>>& input) {
  // Reports of the wrong size or with a nonzero report ID get no answer report.
  if (report.size() != kReportSize || report[0] != 0) return;  // not a command report
  Frame request{};
  std::copy(report.begin() + 1, report.end(), request.begin());
  // The command runs before the silent fault is checked, so its state changes persist even when no
  // answer is pushed.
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
  // Every frame is counted, including ones rejected for a bad CRC.
  ++requestCount_;
  lastWireRequest_ = wire;
  const std::uint8_t tag = wire[0];
  const bool fixedKey = tag >= kFirstFixedKeyTag;
  const bool noSession = !fixedKey && !state_.keyed;
  // Without a session the token has no device key and answers under the one it knows.
  Key16 key = (fixedKey || noSession) ? kFixedTransportKey : state_.sessionKey;

  Frame plain = wire;
  DecipherFrame(plain, key);
  lastPlainRequest_ = plain;

  Answer answer;
  // Order of checks: CRC, then session, then forced status. A forced status therefore never runs
  // the command.
  if (!FrameCrcHolds(plain)) {
    answer.status = kSwBadFrame;
  } else if (noSession) {
    answer.status = kSwNoSession;
  } else if (faults_.status > 0) {
    --faults_.status;
    answer.status = faults_.forcedStatus;
  } else {
    const Request request{fixedKey,
                          GetLe16(plain, kReqCommand),
                          GetLe16(plain, kReqInputLength),
                          GetLe16(plain, kReqOutputLength),
                          GetLe16(plain, kReqP1),
                          GetLe16(plain, kReqP2),
                          plain.data() + kReqData};
    std::optional<TokenState> before;
    // A snapshot is taken only when a store exists, since Persist can only fail when there is a
    // store.
    if (!storePath_.empty()) before = state_;
    Run(request, answer);
    if (answer.dirty && !Persist()) {
      // The rollback restores the whole state, including any session changes made by this command.
      state_ = *before;
      answer = Answer{};
      answer.status = kSwStoreFailed;
    }
  }
  // Every refusal carries no data, whatever the handler put in the answer.
  if (answer.status != kSwSuccess) answer.length = 0;

  Frame out{};
  out[0] = tag;
  PutLe16(out, kAnsStatus, answer.status);
  PutLe16(out, kAnsDataLength, answer.length);
  std::copy_n(answer.data.begin(), answer.length, out.begin() + kAnsData);
  // The nonce is echoed from the deciphered request.
  std::copy_n(plain.begin() + kFrameNonce, kFrameNonceSize, out.begin() + kFrameNonce);
  if (faults_.otherTag > 0) {
    --faults_.otherTag;
    out[0] = static_cast<std::uint8_t>(tag + 1);
  }
  if (faults_.otherNonce > 0) {
    --faults_.otherNonce;
    out[kFrameNonce] ^= 0x5A;
  }
  if (faults_.dataLength > 0) {
    --faults_.dataLength;
    PutLe16(out, kAnsDataLength, faults_.forcedDataLength);
  }
  // The tag, nonce and length faults are applied before sealing, so they carry a valid CRC; the
  // badCrc fault is applied after sealing and breaks it.
  SealFrameCrc(out);
  if (faults_.badCrc > 0) {
    --faults_.badCrc;
    out[kFrameCrc] ^= 0xFF;
  }
  EncipherFrame(out, key);
  SecureWipe(plain);
  SecureWipe(answer.data);
  SecureWipe(key);
  return out;
}

}  // namespace tavro::sim
