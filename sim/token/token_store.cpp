// SPDX-License-Identifier: BSD-2-Clause
#include "token/token_store.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "token/token_internal.h"

namespace tavro::sim {
namespace {

// Eight-byte mark that opens every store; DecodeStore compares it before it reads anything else.
constexpr std::array<std::uint8_t, 8> kMagic{'T', 'V', 'R', 'O', 'T', 'O', 'K', 'N'};
// Header is the mark, then the format version and the payload length as little-endian 32-bit
// words: 8 + 4 + 4 = 16 bytes.
constexpr std::size_t kHeaderSize = kMagic.size() + 4 + 4;
constexpr std::size_t kDigestSize = std::tuple_size_v<Key16>;
// Must equal the bytes EncodeStore writes between header and digest, with terms in its field
// order; the 4 covers the two try counters, the flag byte and the reserved byte. Changing it
// changes the declared length, so DecodeStore refuses every store written before.
constexpr std::size_t kPayloadSize = 4 + 16 + 32 + 16 + 4 + 32 + 4 * 4096 + 16 + kMemorySize;
// The only flag bit the store defines; DecodeStore refuses a flag byte with any other bit set,
// e.g. 0x03.
constexpr std::uint8_t kFlagCipherKeySet = 0x01;

// Appends to the caller's vector in little-endian order: U32(0x01020304) adds 04 03 02 01.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U8(std::uint8_t v) { out_.push_back(v); }
  void Bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

 private:
  std::vector<std::uint8_t>& out_;
};

// Reads a span front to back in Writer's encoding without bounds checks, so the caller checks the
// span's size before reading.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{in_[pos_++]} << (8 * i);
    return v;
  }
  std::uint8_t U8() { return in_[pos_++]; }
  void Bytes(std::span<std::uint8_t> b) {
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos_), b.size(), b.begin());
    pos_ += b.size();
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

// Stores the message only when error is non-null and returns false, so each refusal is a single
// return statement.
bool Refuse(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

// Reserves the exact final size: header, payload, then an MD5 digest that covers only the bytes
// after the header, so the version and length words are not checksummed.
std::vector<std::uint8_t> EncodeStore(const TokenState& s) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + kPayloadSize + kDigestSize);
  Writer w(out);
  w.Bytes(kMagic);
  w.U32(kStoreVersion);
  w.U32(static_cast<std::uint32_t>(kPayloadSize));
  w.U32(s.serial);
  w.Bytes(s.secret);
  w.Bytes(s.superPinDigest);
  w.Bytes(s.credential);
  w.U8(s.superTriesLeft);
  w.U8(s.credentialTriesLeft);
  w.U8(s.cipherKeySet ? kFlagCipherKeySet : 0);
  // Reserved byte, written as 0; DecodeStore reads past it without checking its value.
  w.U8(0);
  w.Bytes(s.appId);
  for (const auto& file : s.files) w.Bytes(file);
  w.Bytes(s.cipherKey);
  w.Bytes(s.memory);
  const Key16 digest = Md5Of({std::span(out).subspan(kHeaderSize)});
  w.Bytes(digest);
  return out;
}

// Checks run in an order that keeps every read in bounds: header size before the mark and header
// words, exact total before the digest, digest before any field. Fields go into a local state and
// *s is assigned only after all checks pass, so a refusal leaves *s unchanged. On success the
// whole of *s is replaced, including fields the payload does not hold.
bool DecodeStore(std::span<const std::uint8_t> bytes, TokenState* s, std::string* error) {
  if (bytes.size() < kHeaderSize)
    return Refuse(error, "too short for a token store (" + std::to_string(bytes.size()) +
                             " bytes): the file is truncated or not a store");
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
    return Refuse(error, "not a token store (its first bytes are not the store's mark)");
  Reader header(bytes.subspan(kMagic.size()));
  const std::uint32_t version = header.U32();
  const std::uint32_t length = header.U32();
  if (version != kStoreVersion)
    return Refuse(error, "store format version " + std::to_string(version) +
                             " is not supported (this token reads version " +
                             std::to_string(kStoreVersion) + ")");
  if (length != kPayloadSize)
    return Refuse(error, "store declares " + std::to_string(length) + " bytes of data, expected " +
                             std::to_string(kPayloadSize));
  if (bytes.size() != kHeaderSize + kPayloadSize + kDigestSize)
    return Refuse(error, "store is " + std::to_string(bytes.size()) + " bytes long, expected " +
                             std::to_string(kHeaderSize + kPayloadSize + kDigestSize) +
                             ": the file is truncated or has bytes appended");
  const auto payload = bytes.subspan(kHeaderSize, kPayloadSize);
  const Key16 digest = Md5Of({payload});
  if (!std::equal(digest.begin(), digest.end(), bytes.begin() + kHeaderSize + kPayloadSize))
    return Refuse(error, "store checksum does not match: the file is damaged");

  TokenState loaded;
  Reader r(payload);
  loaded.serial = r.U32();
  r.Bytes(loaded.secret);
  r.Bytes(loaded.superPinDigest);
  r.Bytes(loaded.credential);
  loaded.superTriesLeft = r.U8();
  loaded.credentialTriesLeft = r.U8();
  const std::uint8_t flags = r.U8();
  (void)r.U8();
  r.Bytes(loaded.appId);
  for (auto& file : loaded.files) r.Bytes(file);
  r.Bytes(loaded.cipherKey);
  r.Bytes(loaded.memory);
  // Counter and flag checks come after parsing but still before *s is touched; a counter equal to
  // kMaxPinTries passes.
  if (loaded.superTriesLeft > kMaxPinTries || loaded.credentialTriesLeft > kMaxPinTries)
    return Refuse(error, "store holds a try counter above " + std::to_string(kMaxPinTries));
  if ((flags & ~kFlagCipherKeySet) != 0) return Refuse(error, "store holds unknown flags");
  loaded.cipherKeySet = (flags & kFlagCipherKeySet) != 0;
  *s = loaded;
  return true;
}

// kMissing only when the path does not exist; any other non-regular result, including a failed
// status call, is kRefused. *state changes only on kLoaded, since DecodeStore assigns it last.
StoreRead ReadStoreFile(const std::string& path, TokenState* state, std::string* error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return StoreRead::kMissing;
  if (status.type() != std::filesystem::file_type::regular) {
    if (error) *error = path + ": not a regular file";
    return StoreRead::kRefused;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be opened for reading";
    return StoreRead::kRefused;
  }
  // Reads the whole file; a short or over-long file is then refused by DecodeStore's size checks.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = path + ": reading failed";
    return StoreRead::kRefused;
  }
  std::string why;
  if (!DecodeStore(bytes, state, &why)) {
    if (error) *error = path + ": " + why + "; the file was left as it is";
    return StoreRead::kRefused;
  }
  return StoreRead::kLoaded;
}

// The inner block closes the temporary stream before the rename. On either failure the temporary
// file is removed and the store at path is left as it was.
bool WriteStoreFile(const std::string& path, const TokenState& state, std::string* error) {
  const std::vector<std::uint8_t> bytes = EncodeStore(state);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return Refuse(error, temporary + ": cannot be written");
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return Refuse(error, path + ": cannot replace the store (" + ec.message() + ")");
  }
  return true;
}

}  // namespace tavro::sim
