// SPDX-License-Identifier: BSD-2-Clause
// Data files, the memory area and the application identifier.
#include <numeric>
#include <string>

#include "token_bench.h"

namespace tavro::test {
namespace {

// Each byte is seed + 7i + i/256, truncated to 8 bits. The i/256 term shifts each 256-byte block
// by one, so blocks differ; for example, with seed 0, byte 1 is 7 and byte 256 is 1 rather than 0.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 256);
  return data;
}

// SetUp clears the error record before taking the mark, so sent() returns only commands issued
// after the fixture is ready.
class Files : public TokenBench {
 protected:
  void SetUp() override {
    h = PlugAndFind();
    ClearErrorRecord(h);
    mark = token().sent.size();
  }
  Recorder& token() { return *recorders[0]; }
  // File n's whole 4096-byte image as the token's state holds it.
  const std::array<std::uint8_t, 4096>& file(int n) { return token().token->State().files[n]; }
  std::vector<Sent> sent() { return token().SentSince(mark); }

  std::int32_t h = 0;
  std::size_t mark = 0;
};

// Each case lists the expected commands as (offset in the file, length). For example, offset 100
// with count 1024 gives chunks at 100 and 612, each 512 bytes. A zero count sends nothing, even at
// offset 4096, the file's end.
TEST_F(Files, TransfersAreSplitIntoChunksOf512) {
  const struct {
    std::int32_t file;
    std::uint32_t offset;
    std::uint32_t count;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> chunks;  // file offset, length
  } cases[] = {
      {0, 100, 1024, {{100, 512}, {612, 512}}},
      {1, 0, 700, {{0, 512}, {512, 188}}},
      {2, 4000, 96, {{4000, 96}}},
      {3,
       0,
       4096,
       {{0, 512},
        {512, 512},
        {1024, 512},
        {1536, 512},
        {2048, 512},
        {2560, 512},
        {3072, 512},
        {3584, 512}}},
      {0, 4096, 0, {}},
      {1, 17, 0, {}},
  };
  for (const auto& c : cases) {
    const auto data = Pattern(c.count, static_cast<std::uint8_t>(c.offset));
    mark = token().sent.size();
    ASSERT_EQ(TavroWriteFile(h, c.file, c.offset, c.count, data.data()), 0);
    auto writes = sent();
    ASSERT_EQ(writes.size(), c.chunks.size()) << c.offset << "+" << c.count;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].command, 15);
      // p1 is the file number plus one, and p2 is the chunk's offset in the file.
      EXPECT_EQ(writes[i].p1, c.file + 1);
      EXPECT_EQ(writes[i].p2, c.chunks[i].first);
      EXPECT_EQ(writes[i].inputLength, c.chunks[i].second);
    }
    // The token's file must hold the written bytes at the requested offset.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file(c.file).begin() + c.offset));

    // One extra 0xEE byte past count catches a read that writes beyond the requested length.
    std::vector<std::uint8_t> back(c.count + 1, 0xEE);
    mark = token().sent.size();
    ASSERT_EQ(TavroReadFile(h, c.file, c.offset, c.count, back.data()), 0);
    auto reads = sent();
    ASSERT_EQ(reads.size(), c.chunks.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].command, 16);
      EXPECT_EQ(reads[i].p1, c.file + 1);
      EXPECT_EQ(reads[i].p2, c.chunks[i].first);
      EXPECT_EQ(reads[i].outputLength, c.chunks[i].second);
    }
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(back[c.count], 0xEE);
  }
}

// Refused with 2 are: file numbers 4 and -1; offset 4096 with count 1; 4000 + 97 = 4097; offset
// 4097 even with count 0; and two sums that would wrap in 32 bits, 0xFFFFFFFF + 2 and 1 +
// 0xFFFFFFFF. An unknown handle gives 4.
TEST_F(Files, BadRangesAreRefusedBeforeAnyCommand) {
  const struct {
    std::int32_t handleDelta;
    std::int32_t file;
    std::uint32_t offset;
    std::uint32_t count;
    std::int32_t code;
  } cases[] = {
      {0, 4, 0, 1, 2},          {0, -1, 0, 1, 2},   {0, 0, 4096, 1, 2},
      {0, 0, 4000, 97, 2},      {0, 0, 4097, 0, 2}, {0, 3, 0xFFFFFFFF, 2, 2},
      {0, 0, 1, 0xFFFFFFFF, 2}, {1, 0, 0, 1, 4},  // unknown handle: 4, then 2
  };
  std::vector<std::uint8_t> buffer(4096, 0);
  for (const auto& c : cases) {
    EXPECT_EQ(TavroReadFile(h + c.handleDelta, c.file, c.offset, c.count, buffer.data()), c.code);
    ClearErrorRecord(h);
    EXPECT_EQ(TavroWriteFile(h + c.handleDelta, c.file, c.offset, c.count, buffer.data()), c.code);
    ClearErrorRecord(h);
  }
  for (const Sent& s : sent()) EXPECT_EQ(s.command, 3);  // only the clearing reads went out
}

// Request 2, the third chunk covering bytes 1024 to 1199, is refused with 503. The first two
// chunks, 1024 bytes, stay written and the file is zero after them.
TEST_F(Files, AFailingChunkEndsTheTransferAndKeepsWhatWentBefore) {
  const auto data = Pattern(1200, 3);
  token().RefuseRequest(2, sim::kSwOutOfRange);
  EXPECT_EQ(TavroWriteFile(h, 2, 0, 1200, data.data()), 503);
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1024, file(2).begin()));
  EXPECT_TRUE(std::all_of(file(2).begin() + 1024, file(2).end(), [](auto b) { return b == 0; }));

  // A read keeps the chunks it got and leaves the failed one untouched.
  std::vector<std::uint8_t> back(1200, 0xEE);
  // Here the second read chunk is refused: only the first 512 bytes are copied out, and the rest
  // of back keeps 0xEE.
  token().RefuseRequest(1, sim::kSwOutOfRange);
  EXPECT_EQ(TavroReadFile(h, 2, 0, 1200, back.data()), 503);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, back.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + 512, back.end(), [](auto b) { return b == 0xEE; }));
}

// Unlike files, memory is not chunked: one command 24 (write) or 23 (read) carries the whole
// count, with the memory offset in p1.
TEST_F(Files, MemoryGoesInOneCommandOfAtMost512Bytes) {
  const auto data = Pattern(512, 9);
  ASSERT_EQ(TavroWriteMem(h, 100, 512, data.data()), 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].command, 24);
  EXPECT_EQ(sent()[0].p1, 100);
  EXPECT_EQ(sent()[0].p2, 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), token().token->State().memory.begin() + 100));

  std::vector<std::uint8_t> back(513, 0xEE);
  ASSERT_EQ(TavroReadMem(h, 100, 512, back.data()), 0);
  EXPECT_EQ(sent().back().command, 23);
  EXPECT_EQ(sent().back().outputLength, 512);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_EQ(back[512], 0xEE);

  // A zero count still sends one command, with output length 0.
  ASSERT_EQ(TavroReadMem(h, 0, 0, back.data()), 0);  // still one command
  EXPECT_EQ(sent().back().command, 23);
  EXPECT_EQ(sent().back().outputLength, 0);
}

// Counts above 512 are refused with 2, and so is 65544, which would become 8 if cut to 16 bits.
// Three counts and three offsets, each tried as a read and a write and each followed by a clear,
// make the twelve clearing reads checked below.
TEST_F(Files, MemoryRefusals) {
  std::vector<std::uint8_t> buffer(70000, 0);
  const std::size_t before = token().sent.size();
  for (std::uint32_t count : {513u, 4096u, 65536u + 8u}) {  // 65544 must not pass as 8
    EXPECT_EQ(TavroReadMem(h, 0, count, buffer.data()), 2) << count;
    ClearErrorRecord(h);
    EXPECT_EQ(TavroWriteMem(h, 0, count, buffer.data()), 2) << count;
    ClearErrorRecord(h);
  }
  // Only 16 bits of the offset travel: a larger one would land somewhere else.
  const auto memoryBefore = token().token->State().memory;
  for (std::uint32_t offset : {0x10000u, 0x10000u + 16u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TavroReadMem(h, offset, 4, buffer.data()), 2) << offset;
    ClearErrorRecord(h);
    EXPECT_EQ(TavroWriteMem(h, offset, 4, buffer.data()), 2) << offset;
    ClearErrorRecord(h);
  }
  EXPECT_EQ(token().token->State().memory, memoryBefore);
  // The unknown handle is refused before anything is sent, so it adds nothing to the count.
  EXPECT_EQ(TavroReadMem(h + 1, 0, 8, buffer.data()), 4);  // 4, then 5
  EXPECT_EQ(token().sent.size(), before + 12);             // the twelve clearing reads only
  ClearErrorRecord(h);
  // 4090 + 16 passes the library's checks, so the token refuses it and the result is 503.
  EXPECT_EQ(TavroReadMem(h, 4090, 16, buffer.data()), 503);  // the token's own limit
  ClearErrorRecord(h);
  mark = token().sent.size();
  EXPECT_EQ(TavroWriteMem(h, 0xFFFF, 0, buffer.data()), 503);  // sent; beyond the token's area
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].p1, 0xFFFF);
}

// --- Application identifier ----------------------------------------------------------------

TEST_F(Files, AppIdIsStoredAsThirtyTwoBytesAndReadBackAsText) {
  // 40 characters, so the stored field keeps only the first 32.
  const std::string long40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const struct {
    std::string written;
    std::string read;
  } cases[] = {{"abc", "abc"}, {long40, long40.substr(0, 32)}, {"", ""}};
  // Setting the identifier needs a logged-in token.
  ASSERT_EQ(LogIn(h), 0);
  for (const auto& c : cases) {
    ASSERT_EQ(TavroSetAppID(h, c.written.c_str()), 0);
    const Sent& write = token().sent.back();
    EXPECT_EQ(write.command, 15);
    // The identifier is written as command 15 with p1 0 and p2 0, and read back as command 16 with
    // a 32-byte output.
    EXPECT_EQ(write.p1, 0);
    EXPECT_EQ(write.p2, 0);
    std::array<std::uint8_t, 32> field{};
    std::copy(c.read.begin(), c.read.end(), field.begin());
    EXPECT_EQ(token().token->State().appId, field);

    // The '#' fill shows how much is written. For "abc" the byte after the terminator, text[4],
    // must still be '#', and for 32 characters text[33] is.
    std::array<char, 40> text;
    text.fill('#');
    ASSERT_EQ(TavroGetAppID(h, text.data()), 0);
    EXPECT_EQ(std::string(text.data()), c.read);
    EXPECT_EQ(text[c.read.size() + 1], '#');
    EXPECT_EQ(token().sent.back().command, 16);
    EXPECT_EQ(token().sent.back().outputLength, 32);
  }
}

TEST_F(Files, AppIdFailures) {
  char text[33] = "keep";
  // A keyed token that is not logged in is refused with 1 before anything goes out.
  EXPECT_EQ(TavroSetAppID(h, "abc"), 1);  // keyed, not logged in: nothing sent
  EXPECT_EQ(sent().size(), 0u);
  EXPECT_EQ(TavroGetAppID(h + 1, text), 1);  // unknown handle
  EXPECT_STREQ(text, "keep");
  ASSERT_EQ(LogIn(h), 0);
  token().RefuseRequest(0, sim::kSwBadLength);
  // After a refused exchange, SetAppID returns the exchange's result, 6. GetAppID still returns 1
  // and leaves the buffer unchanged.
  EXPECT_EQ(TavroSetAppID(h, "abc"), 6);  // the exchange's own result
  token().RefuseRequest(0, sim::kSwBadLength);
  EXPECT_EQ(TavroGetAppID(h, text), 1);
  EXPECT_STREQ(text, "keep");
}

}  // namespace
}  // namespace tavro::test
