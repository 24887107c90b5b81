// SPDX-License-Identifier: BSD-2-Clause
// A token in software: frame in, frame out, with the same frame protocol and command set as a
// hardware token, and optionally a store file that keeps its lasting data across restarts.
//
// What a token decides for itself, and what this one does:
//
// Keys. The fixed transport key protects only the key handshake (command 0, tag 201 or more);
// every other command needs a device-key tag and a session. The handshake answer is 32 bytes
// a[0..31] with a[16+i] of the token's choosing and a[i] = k[i] + a[16+i] + 1 (mod 256), so
// the host's k[i] = a[i] - a[16+i] - 1 gives the session key k. Each handshake starts a new
// session: a new key (unless the answer is fixed, below) and no login. The session lives in
// memory only (a real token loses it when unplugged). The token has one session, whoever sent
// the handshake: it cannot tell hosts apart, and the last handshake sets the key for all.
//
// Handshake answer (an option of the token, not kept in the store): kFresh draws a and k from
// MD5 over the token's secret, the host's challenge and a counter, so every handshake re-keys
// the token; kFixed answers the same 32 bytes every time, derived from the secret alone, so
// every host derives the same key and a handshake by one does not cut off another (it still
// starts a new session: the login ends).
//
// PINs. The super PIN is kept as the 32-byte digest the host sends (MD5 of the PIN padded with
// zeros to 64 bytes, then 16 zero bytes). The user PIN is not kept: only its credential,
// MD5(token secret || 32-byte user PIN block). Factory PINs: kFactorySuperPin and
// kFactoryUserPin. Each of the two has its own try counter of kMaxPinTries: a wrong try answers
// kSwWrongPin and counts down, a right one refills the counter; at zero every try, right or
// wrong, answers kSwLocked. A locked super PIN stays locked; a locked credential is refilled by
// setting a new user PIN. A wrong try also ends any login of the session.
//
// Logins. Command 2 (check) gives a super login, command 10 a user login; command 2 with p2 1
// logs out. Setting the super PIN needs a super login; setting the user PIN, reading the
// credential and writing records 0 (application identifier) and 6 (cipher key) need either
// login. Reading records 0 to 4, writing the data files, the memory area, the identifier,
// DeviceInfo, CapsBlock, the indicator and the cipher need only a session.
//
// Records and memory: record 0 32 bytes, records 1 to 4 4096 bytes each, record 6 16 bytes and
// never read back; the memory area kMemorySize bytes. Command 20 is two-key Triple-DES ECB
// under record 6 and is refused with kSwKeyNotSet until record 6 has been written.
//
// DeviceInfo (16 bytes): 0-3 serial (LE); 4 hardware major 1; 5 hardware minor 0; 6 firmware
// major 2; 7 firmware minor 3; 8 data files 4; 9 super PIN tries left; 10 credential tries left;
// 11 flags (bit 0 super login, 1 user login, 2 super PIN locked, 3 credential locked);
// 12-15 memory size (LE).
// CapsBlock (32 bytes): 0-1 max data per command 512; 2-3 file size 4096; 4 file count;
// 5-6 memory size; 7 max PIN tries; 8-11 bitmap of the supported command codes (bit c of the
// LE word = command c); 12-15 serial; 16-31 the product text "Tavro soft token".
// Raw identifier (32 bytes): 0-15 MD5("identity" || secret), 16-19 serial (LE), 20-31 zero.
// Indicator: any byte is accepted and kept in State().indicator.
//
// Keys by tag: under the fixed transport key only the handshake is accepted, and the
// handshake only under it (kSwBadParameter otherwise).
//
// Answers: fixed-size outputs are answered at their full size when the request asks for no
// more (a request asking for more is refused with kSwBadLength); reads of records and memory
// answer exactly the bytes asked for. A request whose CRC does not match is answered with
// kSwBadFrame under the key its tag selects. A device-key request without a session is
// answered with kSwNoSession under the fixed transport key (the host cannot read it: a CRC
// fault to it, as for any key mismatch). Answer bytes the host does not interpret are zero.
//
// Store file: magic, format version, payload length, payload, MD5 of the payload. Written to a
// temporary file that is then renamed over the store after every change, so a crash leaves the
// old or the new state, never half of one. A change that cannot be written is undone and
// answered with kSwStoreFailed. A store that is damaged, truncated, of another version or of
// another length is refused and left as it is. A store is meant for one process at a time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/frame_fields.h"
#include "machine/sim_machine.h"

namespace tavro::sim {

inline constexpr char kFactorySuperPin[] = "12345678";
inline constexpr char kFactoryUserPin[] = "1234";
inline constexpr int kMaxPinTries = 5;
inline constexpr std::uint32_t kMemorySize = 4096;

using Frame = tavro::Frame;
using Key16 = std::array<std::uint8_t, 16>;

// How the token answers the key handshake (see above).
enum class Handshake : std::uint8_t { kFresh, kFixed };

// "fresh" or "fixed", the words the kits take and print.
const char* HandshakeName(Handshake mode);
std::optional<Handshake> ParseHandshake(std::string_view word);

// Status words with which the token refuses a command.
enum TokenStatus : std::uint16_t {
  kSwSuccess = 0x9000,
  kSwUnknownCommand = 0x8000,
  kSwBadParameter = 0x8010,  // p1/p2 not valid for the command, or record 6 read
  kSwBadLength = 0x8020,     // input or expected output length not valid for the command
  kSwOutOfRange = 0x8030,    // offset + length beyond the record or memory area
  kSwLoginRequired = 0x8040,
  kSwWrongPin = 0x8050,  // wrong super PIN or credential; tries remain
  kSwLocked = 0x8060,    // try counter at zero
  kSwNoSession = 0x8100,
  kSwBadFrame = 0x8200,  // CRC mismatch
  kSwStoreFailed = 0x8300,
  kSwKeyNotSet = 0x8500,
};

// Lasting data (kept in the store file) and the session (memory only).
struct TokenState {
  std::uint32_t serial = 0;
  Key16 secret{};
  std::array<std::uint8_t, 32> superPinDigest{};
  Key16 credential{};
  std::uint8_t superTriesLeft = kMaxPinTries;
  std::uint8_t credentialTriesLeft = kMaxPinTries;
  bool cipherKeySet = false;
  std::array<std::uint8_t, 32> appId{};
  std::array<std::array<std::uint8_t, 4096>, 4> files{};
  Key16 cipherKey{};
  std::array<std::uint8_t, kMemorySize> memory{};

  // Session.
  bool keyed = false;
  Key16 sessionKey{};
  bool superLoggedIn = false;
  bool userLoggedIn = false;
  std::uint8_t indicator = 0;
  std::uint32_t handshakes = 0;

  bool SuperLocked() const { return superTriesLeft == 0; }
  bool CredentialLocked() const { return credentialTriesLeft == 0; }
  bool LoggedIn() const { return superLoggedIn || userLoggedIn; }
};

// Faults injected into the next answers (each count is used up one answer at a time).
struct AnswerFaults {
  int badCrc = 0;      // answer with a CRC that does not match
  int otherNonce = 0;  // echo another nonce
  int otherTag = 0;    // echo another tag
  int status = 0;      // answer forcedStatus without running the command
  std::uint16_t forcedStatus = 0;
  int dataLength = 0;  // declare forcedDataLength as the answer's data length
  std::uint16_t forcedDataLength = 0;
  int silent = 0;  // OnOutputReport pushes no answer report (the command still runs)
};

class SoftwareToken : public DeviceModel {
 public:
  // Factory state, not backed by a file.
  static std::shared_ptr<SoftwareToken> CreateInMemory(std::uint32_t serial);
  // Backed by a store file; a missing file gets factory state (written at once). A corrupt or
  // truncated store yields nullptr and a clear message in *error, and is not overwritten.
  static std::shared_ptr<SoftwareToken> OpenStore(const std::string& path,
                                                  std::uint32_t serialIfNew, std::string* error);

  // One request frame as it travels (byte 0 clear, 1 to 528 enciphered) to its answer frame.
  Frame Process(const Frame& request);

  const TokenState& State() const { return state_; }
  AnswerFaults& Faults() { return faults_; }

  // kFresh unless set; takes effect at the next handshake (the current key stays).
  Handshake HandshakeMode() const { return handshake_; }
  void SetHandshakeMode(Handshake mode) { handshake_ = mode; }

  // Requests seen so far, and the last one after deciphering (for tests).
  std::uint32_t RequestCount() const { return requestCount_; }
  const Frame& LastPlainRequest() const { return lastPlainRequest_; }
  const Frame& LastWireRequest() const { return lastWireRequest_; }

  // Report ID byte 0, then the 529-byte frame; pushes one 530-byte answer report.
  void OnOutputReport(std::span<const std::uint8_t> report,
                      std::deque<std::vector<std::uint8_t>>& input) override;

  explicit SoftwareToken(const TokenState& state, std::string storePath = {});

 public:
  struct Request;
  struct Answer;

 private:
  void Run(const Request& request, Answer& answer);
  void CheckPin(std::uint8_t& triesLeft, bool matches, bool super, Answer& answer);
  bool Persist();

  TokenState state_;
  std::string storePath_;
  AnswerFaults faults_;
  Handshake handshake_ = Handshake::kFresh;
  std::uint32_t requestCount_ = 0;
  Frame lastPlainRequest_{};
  Frame lastWireRequest_{};
};

// Factory state of a token with this serial.
TokenState FactoryState(std::uint32_t serial);
// The credential this token derives from a user PIN text (cut to 32 bytes, zero-padded).
Key16 CredentialFor(const TokenState& state, const std::string& userPin);
// The 32-byte digest the host sends for a super PIN text.
std::array<std::uint8_t, 32> SuperPinDigestOf(const std::string& superPin);

}  // namespace tavro::sim
