#include "input/block_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "common/test_program.h"
#include "input/bit_reader.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

using testing::TempDir;
using testing::TestProgram;
using testing::WriteFile;

std::vector<uint8_t> Counting(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The multiples of 7 repeat every 256 bytes, so the i >> 8 term shifts each run by one: with
  // seed 1, byte 0 is 1 and byte 256 is 2. A block taken from the wrong offset therefore does not
  // compare equal.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// Reads blocks until the input ends; returns the blocks as they stood in
// the buffer, and whether the reader reported the end of the input.
std::vector<std::vector<uint8_t>> ReadAll(const InputFileList& files, bool* ended) {
  std::vector<std::vector<uint8_t>> blocks;
  BlockReader in(files);
  in.Seek(0, 0);
  *ended = false;
  try {
    // The bound ends the loop if the reader never throws; ended then stays false and the caller's
    // check fails.
    for (int i = 0; i < 100; ++i) {
      in.ReadBlock();
      // Copied because the next read reuses the buffer. A read that throws never gets here, so it
      // adds no block.
      blocks.emplace_back(in.buf.data, in.buf.data + kBlockSize);
    }
  } catch (const InputEnded&) {
    *ended = true;
  }
  return blocks;
}

TEST(BlockReader, CrossesFileBoundaries) {
  struct Case {
    size_t first, second;
    size_t expected_blocks;
  };
  // 4096 + 6144: five blocks, the third is the second file's first block.
  // 3000 + 5192: the second block is 2048..2999 of the first file and the
  // first 1096 bytes of the second. A short last block is still read.
  for (const Case c : {Case{4096, 6144, 5}, Case{3000, 5192, 4}, Case{2048, 1, 2}}) {
    auto dir = TempDir("blocks");
    auto a = Counting(c.first, 1), b = Counting(c.second, 100);
    WriteFile(dir / "a.bin", a);
    WriteFile(dir / "b.bin", b);
    TestProgram t;
    ASSERT_TRUE(AppendFile(t.p.files, (dir / "a.bin").string()));
    ASSERT_TRUE(AppendFile(t.p.files, (dir / "b.bin").string()));
    MeasureFiles(t.p.files);
    bool ended = false;
    auto blocks = ReadAll(t.p.files, &ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(blocks.size(), c.expected_blocks) << c.first << "+" << c.second;
    std::vector<uint8_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    // Bytes of the last block past the end of the input are not compared: for 2048 + 1, only byte
    // 0 of the second block is.
    for (size_t i = 0; i < blocks.size(); ++i)
      for (size_t k = 0; k < kBlockSize && i * kBlockSize + k < all.size(); ++k)
        ASSERT_EQ(blocks[i][k], all[i * kBlockSize + k]) << "block " << i << " byte " << k;
  }
}

TEST(BlockReader, FailedReadIsNotData) {
  auto dir = TempDir("failed");
  WriteFile(dir / "a.bin", Counting(4096, 3));
  TestProgram t;
  ASSERT_TRUE(AppendFile(t.p.files, (dir / "a.bin").string()));
  MeasureFiles(t.p.files);
  ::close(t.p.files.files[0].fd);  // every read now fails
  // The system may give the closed number to another file, so the list must not keep it.
  t.p.files.files[0].fd = -1;
  bool ended = false;
  auto blocks = ReadAll(t.p.files, &ended);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(blocks.empty());
}

TEST(FileList, NumberedSuccessors) {
  auto dir = TempDir("succ");
  for (const char* n : {"VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_01_9.VOB", "movie.mpg"})
    WriteFile(dir / n, Counting(2048, 0));
  struct Case {
    const char* start;
    int count;
  };
  for (const Case c : {Case{"VTS_01_1.VOB", 3}, Case{"VTS_01_0.VOB", 4}, Case{"VTS_01_2.VOB", 2},
                       Case{"VTS_01_9.VOB", 1}, Case{"movie.mpg", 1}, Case{"missing.VOB", 0}}) {
    InputFileList list;
    EXPECT_EQ(AddFileWithSuccessors(list, (dir / c.start).string()), c.count) << c.start;
    EXPECT_EQ(list.count(), c.count);
    CloseAll(list);
  }
  // A FIFO in a successor's place ends the list at once and is named.
  ASSERT_EQ(::mkfifo((dir / "VTS_01_4.VOB").c_str(), 0600), 0);
  WriteFile(dir / "VTS_01_5.VOB", Counting(2048, 0));
  InputFileList list;
  std::string skipped;
  EXPECT_EQ(AddFileWithSuccessors(list, (dir / "VTS_01_2.VOB").string(), &skipped), 2);
  EXPECT_EQ(skipped, (dir / "VTS_01_4.VOB").string());
  EXPECT_FALSE(AppendFile(list, (dir / "VTS_01_4.VOB").string()));
  CloseAll(list);
}

TEST(FileList, CapacityIsKept) {
  auto dir = TempDir("cap");
  WriteFile(dir / "x.bin", Counting(10, 0));
  InputFileList list;
  for (int i = 0; i < InputFileList::kMaxFiles; ++i) ASSERT_TRUE(AppendFile(list, (dir / "x.bin").string()));
  EXPECT_FALSE(AppendFile(list, (dir / "x.bin").string()));
  EXPECT_EQ(list.count(), InputFileList::kMaxFiles);
  CloseAll(list);
}

// Pieces of one file (an angle of a disc title reads many) share its
// descriptor: a long list holds one, reads each piece where it lies, and
// removing a piece or closing the list closes it once.
TEST(FileList, PiecesOfOneFileShareItsDescriptor) {
  auto dir = TempDir("pieces");
  const std::vector<uint8_t> bytes = Counting(8 * kBlockSize, 5);
  WriteFile(dir / "a.vob", bytes);
  WriteFile(dir / "b.vob", bytes);
  auto open_fds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const auto before = open_fds();
  InputFileList list;
  // Blocks 7, 6, ..., 0 of a.vob, one a piece, 3000 times over, then b.vob's block 2.
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(AppendFilePiece(list, (dir / "a.vob").string(), (7 - i % 8) * kBlockSize, kBlockSize)) << i;
  ASSERT_TRUE(AppendFilePiece(list, (dir / "b.vob").string(), 2 * kBlockSize, kBlockSize));
  EXPECT_EQ(open_fds(), before + 2);
  MeasureFiles(list);
  EXPECT_EQ(list.total_size, 3001 * static_cast<int64_t>(kBlockSize));
  RemoveFile(list, 0);  // a shared descriptor stays open
  BlockReader in(list);
  in.Seek(0, 0);
  for (int i = 1; i <= 3000; ++i) {
    in.ReadBlock();
    const int block = i < 3000 ? 7 - i % 8 : 2;
    ASSERT_TRUE(std::equal(in.buf.data, in.buf.data + kBlockSize, bytes.begin() + block * kBlockSize)) << i;
  }
  EXPECT_THROW(in.ReadBlock(), InputEnded);
  RemoveFile(list, list.count() - 1);  // b.vob's only piece
  EXPECT_EQ(open_fds(), before + 1);
  CloseAll(list);
  EXPECT_EQ(open_fds(), before);
  // The list holds kMaxPieces entries at most.
  for (int i = 0; i < InputFileList::kMaxPieces; ++i)
    ASSERT_TRUE(AppendFilePiece(list, (dir / "a.vob").string(), 0, kBlockSize));
  EXPECT_FALSE(AppendFilePiece(list, (dir / "a.vob").string(), 0, kBlockSize));
  CloseAll(list);
  EXPECT_EQ(open_fds(), before);
}

TEST(FileList, AbsolutePathIsNormalised) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(AbsolutePath("a/./b/../c.vob"), cwd + "/a/c.vob");
  EXPECT_EQ(AbsolutePath("/x//y/../z"), "/x/z");
}

class BitReaderTest : public ::testing::Test {
 protected:
  void Open(const std::vector<uint8_t>& bytes) {
    auto dir = TempDir("bits");
    WriteFile(dir / "es.m2v", bytes);
    ASSERT_TRUE(AppendFile(t.p.files, (dir / "es.m2v").string()));
    MeasureFiles(t.p.files);
    SeekInput(t.p, 0, 0);
    ASSERT_TRUE(PrimeBitReader(t.p));
  }
  TestProgram t;
};

TEST_F(BitReaderTest, WordsAndAlignment) {
  std::vector<uint8_t> bytes = Counting(3 * kBlockSize, 5);
  Open(bytes);
  BitReader& br = t.p.bits;
  auto be32 = [&](size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
  };
  EXPECT_EQ(br.GetBits(32), be32(0));  // the whole current word; both words move on
  EXPECT_EQ(br.ShowBits(32), be32(4));
  br.ByteAlign();  // aligned: nothing consumed
  EXPECT_EQ(br.ShowBits(32), be32(4));
  EXPECT_EQ(br.GetBits(3), uint32_t(bytes[4] >> 5));
  br.ByteAlign();
  EXPECT_EQ(br.GetBits(8), bytes[5]);
  // Starting at 6 makes some reads straddle a block boundary, such as 2046..2049. The loop stops
  // short of the end because the reader loads ahead of what it hands out.
  for (size_t pos = 6; pos + 12 < bytes.size(); pos += 4) ASSERT_EQ(br.GetBits(32), be32(pos)) << pos;
}

TEST_F(BitReaderTest, StartCodeSearchFindsEveryPrefix) {
  // Prefixes at awkward places: across block boundaries, inside the reader's
  // window, two bytes apart.
  std::vector<uint8_t> bytes = Counting(3 * kBlockSize, 9);
  // Without zeros and ones in the filler, the only prefixes are those planted below.
  for (auto& b : bytes)
    if (b <= 1) b = 2;
  std::vector<size_t> at = {3, 7, 100, 2046, 2347, 4094, 5000};
  for (size_t a : at) {
    bytes[a] = 0;
    bytes[a + 1] = 0;
    bytes[a + 2] = 1;
    // The low byte of the offset tells neighbouring prefixes apart: 2046 gives 0xFE, 2347 gives
    // 0x2B.
    bytes[a + 3] = static_cast<uint8_t>(a);
  }
  bytes[4000] = 0;
  bytes[4001] = 0;  // two zeros without a one
  Open(bytes);
  for (size_t a : at) {
    t.p.bits.SkipToStartCode();
    ASSERT_EQ(t.p.bits.ShowBits(32), 0x00000100u | static_cast<uint8_t>(a)) << a;
    // Steps over the first zero, so that the next search cannot stop at the same prefix.
    t.p.bits.FlushBits(8);
  }
}

}  // namespace
}  // namespace kestrel
