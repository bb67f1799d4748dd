/*
 * Checks ImageSource through its public calls: a test writes an image into a temporary directory,
 * opens it and compares what Read gives with the bytes the image was made from. SampleBytes makes
 * the content and Gzip packs it as one member; damaged, cut and joined images are made by editing
 * the packed string before it is written. Size() is what drives a packed image to its end, so the
 * tests that collect damage texts set their report before they call it and look at the texts after
 * it.
 */
#include "host/images/image_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using brix_test::TempDir;
using brix_test::WriteFile;

// Bytes that deflate codes with Huffman tables, so that damage to the packed data shows.
std::string SampleBytes(std::size_t size) {
  std::string bytes;
  // The fixed start value gives the same bytes on each run, so damage at a given place in the
  // packed data hits the same codes every time.
  std::uint32_t state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245 + 12345;
    // The shift leaves 12 bits, a number from 0 to 4095, and bit 8 picks the space or the line
    // break.
    bytes += "word" + std::to_string(state >> 20) + (state & 0x100 ? " " : "\n");
  }
  // The last word may run past size, so the end is cut to the exact length.
  bytes.resize(size);
  return bytes;
}

// The bytes packed as one gzip member.
std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  // 15 is the 32 KiB window; the 16 added to it asks zlib for a gzip header and trailer instead of
  // its own.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound holds only for the settings of an initialised stream, so it is asked after
  // deflateInit2. With that much room a single deflate call with Z_FINISH reaches the end.
  std::string packed(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Without this cut the spare bytes of the buffer would follow the trailer, and the tests that
  // count back from the end to the check sum and the length would miss them.
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

std::string ReadAll(ImageSource& image) {
  // Size() unpacks a packed image to its end first, so the one Read below covers the whole of it.
  std::string bytes(image.Size(), '\0');
  EXPECT_TRUE(image.Read(0, bytes.data(), bytes.size()));
  return bytes;
}

TEST(ImageSource, ReadsInsideTheFileOnly) {
  TempDir dir;
  std::string bytes = SampleBytes(3000);
  WriteFile(dir / "image", bytes);
  std::string problem;
  auto image = ImageSource::Open(dir / "image", problem);
  ASSERT_NE(image, nullptr) << problem;
  EXPECT_EQ(image->Size(), 3000u);
  char out[16];
  // 2984 + 16 is 3000, the exact end, and still inside; one byte further on is not. An empty read
  // is good at the end but not past it. UINT64_MAX - 4 plus 16 wraps round to 11, so a bounds
  // check that simply adds offset and length would let it through.
  const struct {
    std::uint64_t offset;
    std::size_t length;
    bool inside;
  } cases[] = {
      {0, 16, true},     {2984, 16, true},
      {2985, 16, false}, {3000, 0, true},
      {3001, 0, false},  {UINT64_MAX - 4, 16, false},
      {2999, 1, true},   {std::uint64_t{1} << 40, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image->Read(c.offset, out, c.length), c.inside) << c.offset << "+" << c.length;
    if (c.inside) {
      EXPECT_EQ(std::string(out, c.length), bytes.substr(c.offset, c.length));
    }
  }
}

// An image read in place that another program cuts short while it is open: what is gone
// fails to read, what is left still reads, and the process lives on.
TEST(ImageSource, FileCutShortWhileOpenFailsToRead) {
  TempDir dir;
  const std::string bytes = SampleBytes(64 * 1024);
  WriteFile(dir / "image", bytes);
  std::string problem;
  auto image = ImageSource::Open(dir / "image", problem);
  ASSERT_NE(image, nullptr) << problem;
  // The cut comes after Open, so a size remembered from then no longer holds. The read at 11 KiB
  // ends exactly at the new end of 12 KiB and must still succeed.
  ASSERT_EQ(truncate((dir / "image").c_str(), 12 * 1024), 0);
  char out[1024];
  const struct {
    std::uint64_t offset;
    bool readable;
  } cases[] = {{0, true},          {10 * 1024, true},  {11 * 1024, true},
               {12 * 1024, false}, {40 * 1024, false}, {63 * 1024, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(image->Read(c.offset, out, sizeof out), c.readable) << c.offset;
    if (c.readable) {
      EXPECT_EQ(std::string(out, sizeof out), bytes.substr(c.offset, sizeof out)) << c.offset;
    }
  }
  // This read runs from 11.5 to 12.5 KiB: half of its bytes are there, yet it must fail as a
  // whole.
  EXPECT_FALSE(image->Read(11 * 1024 + 512, out, sizeof out)) << "a read across the new end";
}

TEST(ImageSource, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  brix_test::MakeDirs(dir / "folder");
  WriteFile(dir / "file", "bytes");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link targets are relative, so they are resolved from the temporary directory that holds
  // the links.
  ASSERT_EQ(symlink("folder", (dir / "to-folder").c_str()), 0);
  ASSERT_EQ(symlink("file", (dir / "to-file").c_str()), 0);
  const struct {
    const char* name;
    const char* problem;  // "" when it opens
  } cases[] = {
      {"missing", "cannot be read: No such file or directory"},
      {"folder", "is not a regular file"},
      {"fifo", "is not a regular file"},  // and no wait for a writer
      {"to-folder", "is not a regular file"},
      {"to-file", ""},
  };
  for (const auto& c : cases) {
    std::string problem;
    auto image = ImageSource::Open(dir / c.name, problem);
    // The text is compared for the good case too, so a successful Open must leave problem empty.
    EXPECT_EQ(image == nullptr, *c.problem != '\0') << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

TEST(ImageSource, UnreadableFileCannotBeReadAsUser) {
  BRIX_SKIP_AS_ROOT("root reads every file");
  TempDir dir;
  WriteFile(dir / "image", "bytes");
  ASSERT_EQ(chmod((dir / "image").c_str(), 0), 0);
  std::string problem;
  EXPECT_EQ(ImageSource::Open(dir / "image", problem), nullptr);
  EXPECT_EQ(problem, "cannot be read: Permission denied");
}

TEST(ImageSource, UnpacksGzipAsFarAsItIsSound) {
  const std::string bytes = SampleBytes(1 << 20);
  const std::string packed = Gzip(bytes);
  std::string damaged = packed;
  // The bytes are overwritten, not removed: the file keeps its length and its trailer, and only
  // the deflate data in the middle is wrong.
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) damaged[i] = '\xFF';
  const struct {
    const char* what;
    std::string file;
    std::string whole;  // what the image holds when it is sound to its end, else ""
  } cases[] = {
      {"one member", packed, bytes},
      {"two members", packed + Gzip("tail"), bytes + "tail"},
      {"cut in half", packed.substr(0, packed.size() / 2), ""},
      {"damaged in the middle", damaged, ""},
      {"garbage after the member", packed + "garbage", bytes},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "image.gz", c.file);
    std::string problem;
    auto image = ImageSource::Open(dir / "image.gz", problem);
    ASSERT_NE(image, nullptr) << c.what << ": " << problem;
    char first[8];
    // This read comes before any call of Size(), so the start must be delivered even where later
    // data is damaged.
    ASSERT_TRUE(image->Read(0, first, sizeof first)) << c.what;
    EXPECT_EQ(std::string(first, sizeof first), bytes.substr(0, sizeof first)) << c.what;
    if (!c.whole.empty()) {
      EXPECT_EQ(ReadAll(*image), c.whole) << c.what;
      continue;
    }
    // Damage ends the image early; what comes before the damaged part is there.
    std::uint64_t size = image->Size();
    // The content packs evenly, so damage at half of the packed bytes lies near half of the 1 MiB.
    // A quarter, 256 KiB, leaves a wide margin for what must have been unpacked before it.
    EXPECT_GT(size, bytes.size() / 4) << c.what;
    EXPECT_LT(size, bytes.size()) << c.what;
    std::string start(bytes.size() / 4, '\0');
    ASSERT_TRUE(image->Read(0, start.data(), start.size())) << c.what;
    EXPECT_EQ(start, bytes.substr(0, start.size())) << c.what;
    EXPECT_FALSE(image->Read(size, first, 1)) << c.what;
  }
}

// Damage of a packed image is told once, when the unpacking comes to it, and the bytes
// before it are read; bytes after the last member that begin no other are no damage.
TEST(ImageSource, TellsOnceWhereGzipDataEndsOrIsDamaged) {
  const std::string bytes = SampleBytes(1 << 20);
  const std::string packed = Gzip(bytes);
  std::string bad_crc = packed;
  // A gzip member ends with four bytes of CRC-32 and four of length, lowest byte first. The eighth
  // byte from the end is thus the lowest of the check sum, and flipping a bit is sure to change
  // it.
  bad_crc[packed.size() - 8] ^= 1;
  std::string bad_length = packed;
  // The last byte is the highest of the length: 0x00100000 becomes 0x01100000, while data and
  // check sum stay right.
  bad_length[packed.size() - 1] ^= 1;
  std::string damaged = packed;
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) damaged[i] = '\xFF';
  const std::string small = Gzip(bytes.substr(0, 1000));
  const struct {
    const char* what;
    std::string file;
    std::uint64_t sound_bytes;  // at least these are read as they were packed
    const char* told;           // "" when nothing is
  } cases[] = {
      {"sound", packed, bytes.size(), ""},
      {"garbage after the member", packed + "garbage", bytes.size(), ""},
      {"zeros after the member", packed + std::string(4096, '\0'), bytes.size(), ""},
      {"cut in half", packed.substr(0, packed.size() / 2), bytes.size() / 4,
       "gzip data ends early"},
      {"cut before its check sum", packed.substr(0, packed.size() - 4), bytes.size(),
       "gzip data ends early"},
      {"second member cut", packed + Gzip("tail").substr(0, 12), bytes.size(),
       "gzip data ends early"},
      {"a small image cut, found while it is opened", small.substr(0, small.size() - 20), 100,
       "gzip data ends early"},
      {"damaged in the middle", damaged, bytes.size() / 4, "damaged gzip data"},
      {"wrong check sum", bad_crc, bytes.size(), "damaged gzip data"},
      {"wrong length", bad_length, bytes.size(), "damaged gzip data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "image.gz", c.file);
    std::string problem;
    auto image = ImageSource::Open(dir / "image.gz", problem);
    ASSERT_NE(image, nullptr) << problem;
    std::vector<std::string> told;
    // The report can only be set after Open, so damage met during opening has to be kept until
    // there is someone to tell; the small cut image checks that.
    image->ReportDamageTo([&told](const std::string& text) { told.push_back(text); });
    std::uint64_t size = image->Size();
    // The second call must neither change the size nor tell the damage again, as told is compared
    // with exactly one text.
    EXPECT_EQ(image->Size(), size);
    EXPECT_EQ(told,
              *c.told != '\0' ? std::vector<std::string>{c.told} : std::vector<std::string>{});
    ASSERT_GE(size, c.sound_bytes);
    std::string start(c.sound_bytes, '\0');
    ASSERT_TRUE(image->Read(0, start.data(), start.size()));
    EXPECT_EQ(start, bytes.substr(0, start.size()));
    EXPECT_FALSE(image->CutAtLimit());
  }
}

// A packed image is unpacked to at most its limit; one that goes on says so and is cut
// there, wherever the members end.
TEST(ImageSource, CutsAPackedImageAtItsLimitAndSaysSo) {
  constexpr std::uint64_t MemberBytes = std::uint64_t{1} << 20;
  constexpr std::uint64_t LimitBytes = 8 * MemberBytes;
  // Zeros pack to very little, so images of 8 MiB and more stay small on disk.
  const std::string member = Gzip(std::string(MemberBytes, '\0'));
  const std::string one_byte = Gzip(std::string(1, '\0'));
  const struct {
    // This follows eight members that fill the limit already, so a single further unpacked byte
    // makes a cut. The ten bytes of a bare gzip header yield no byte, and then neither a cut nor
    // damage is told.
    std::string file;
    bool cut;
  } cases[] = {
      {"", false},  // 8 members: the limit exactly
      {member, true},
      {one_byte, true},
      {member.substr(0, 10), false},  // the next member ends within its header
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.size());
    TempDir dir;
    std::string file;
    for (int i = 0; i < 8; ++i) file += member;
    WriteFile(dir / "image.gz", file + c.file);
    std::string problem;
    auto image = ImageSource::Open(dir / "image.gz", problem, LimitBytes);
    ASSERT_NE(image, nullptr) << problem;
    std::vector<std::string> told;
    image->ReportDamageTo([&told](const std::string& text) { told.push_back(text); });
    EXPECT_EQ(image->Size(), LimitBytes);
    EXPECT_EQ(image->CutAtLimit(), c.cut);
    EXPECT_EQ(told,
              c.cut ? std::vector<std::string>{"unpacks to more than 8 MiB, more than brix reads"}
                    : std::vector<std::string>{});
    // Set to 1 so that the zero read below must come from the image.
    char last[2] = {1, 1};
    EXPECT_TRUE(image->Read(LimitBytes - 1, last, 1));
    EXPECT_EQ(last[0], '\0');
    EXPECT_FALSE(image->Read(LimitBytes - 1, last, 2));
  }
}

TEST(ImageSource, RefusesGzipThatDoesNotUnpack) {
  TempDir dir;
  // The length is given because the text holds a NUL, at which a plain C string would end. The
  // first ten bytes pass as a gzip header, so the deflate data starts at the "n" of "and": 0x6E,
  // whose block type bits are 3, a type deflate does not have. No byte can be unpacked, and Open
  // fails instead of giving an empty image.
  WriteFile(dir / "image", std::string("\x1f\x8b\x08\x00junk and more junk", 22));
  std::string problem;
  EXPECT_EQ(ImageSource::Open(dir / "image", problem), nullptr);
  EXPECT_EQ(problem, "damaged gzip data");
}

TEST(ImageSource, HoldsBytesInMemory) {
  auto image = ImageSource::FromBytes("abcdef");
  char out[3];
  EXPECT_EQ(image->Size(), 6u);
  ASSERT_TRUE(image->Read(3, out, 3));
  EXPECT_EQ(std::string(out, 3), "def");
  // 4 + 3 is 7, one past the six bytes held.
  EXPECT_FALSE(image->Read(4, out, 3));
}

}  // namespace
