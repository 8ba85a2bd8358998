#include "deflate/deflate_tail.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/deflate/deflate_test_util.h"

namespace everysheet {
namespace {

using testing::DeflateWith;

constexpr size_t kWindow = 256 << 10;  // what a caller hands over: the last 256 KiB
const std::string kEnd = "</sheetData><sheetProtection sheet=\"1\"/></worksheet>";

std::string ProtectedWorksheet(int rows, uint32_t seed) {
  std::mt19937 random(seed);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"http://"
      "schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int row = 1; row <= rows; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\">";
    for (char column = 'A'; column <= 'H'; ++column) {
      xml += std::string("<c r=\"") + column + r + "\" t=\"s\"><v>" +
             std::to_string(random() % 3000) + "</v></c>";
    }
    xml += "</row>";
  }
  return xml + kEnd;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string_view LastBytes(const std::string& raw, size_t n = kWindow) {
  return std::string_view(raw).substr(raw.size() - std::min(raw.size(), n));
}

// The blocks of |raw|: where they begin, in bits from its start, and their BTYPE.
std::map<uint64_t, int> Blocks(const std::string& raw) {
  std::map<uint64_t, int> blocks;
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  std::vector<unsigned char> out(1 << 16);
  if (!raw.empty()) blocks[0] = (raw[0] >> 1) & 3;
  int ret;
  do {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    ret = inflate(&stream, Z_BLOCK);
    // Stopped in front of a block header (and not at the end of the last block).
    if (ret == Z_OK && (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0) {
      const uint64_t bit = uint64_t{8} * (raw.size() - stream.avail_in) - (stream.data_type & 7);
      const auto bits = static_cast<unsigned char>(raw[bit / 8]) |
                        static_cast<unsigned char>(bit / 8 + 1 < raw.size() ? raw[bit / 8 + 1] : 0)
                            << 8;
      blocks[bit] = (bits >> (bit % 8 + 1)) & 3;
    }
  } while (ret == Z_OK);
  EXPECT_EQ(ret, Z_STREAM_END);
  inflateEnd(&stream);
  return blocks;
}

// Every byte of |tail| that is known equals the content's byte at the same distance from the end.
void ExpectTailOf(const std::string& content, const DeflateTail& tail) {
  ASSERT_LE(tail.content.size(), content.size());
  const size_t offset = content.size() - tail.content.size();
  size_t wrong = 0;
  for (size_t i = 0; i < tail.content.size(); ++i) {
    const auto byte = static_cast<unsigned char>(tail.content[i]);
    if (byte != kUnknownTailByte && tail.content[i] != content[offset + i]) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "known bytes that differ from the content";
}

struct Shape {
  const char* name;
  bool xml;  // else random bytes
  int level;
  int strategy;
  int mem_level;
  int flush;
  size_t flush_every;
};

// zlib's ways of cutting a stream into blocks. Random bytes come out in stored blocks.
const Shape kShapes[] = {
    {"level 1", true, 1, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level 6", true, 6, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level 9", true, 9, Z_DEFAULT_STRATEGY, 9, Z_NO_FLUSH, 0},
    {"filtered", true, 6, Z_FILTERED, 8, Z_NO_FLUSH, 0},
    {"huffman only", true, 6, Z_HUFFMAN_ONLY, 8, Z_NO_FLUSH, 0},
    {"rle", true, 6, Z_RLE, 8, Z_NO_FLUSH, 0},
    {"tiny blocks", true, 6, Z_DEFAULT_STRATEGY, 1, Z_NO_FLUSH, 0},
    {"sync flushes", true, 6, Z_DEFAULT_STRATEGY, 8, Z_SYNC_FLUSH, 5000},
    {"full flushes", true, 6, Z_DEFAULT_STRATEGY, 8, Z_FULL_FLUSH, 7001},
    {"stored", true, 0, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"fixed", true, 6, Z_FIXED, 8, Z_NO_FLUSH, 0},
    {"random level 6", false, 6, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"random huffman", false, 6, Z_HUFFMAN_ONLY, 8, Z_NO_FLUSH, 0},
};

// Each shape, from the last 256 KiB: the nearest start is the last block that is not fixed, and
// what it gives is the content's end.
TEST(DeflateTailTest, FindsTheEndOfEveryShape) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    for (const int rows : {30, 9000}) {
      SCOPED_TRACE(rows);
      const std::string content =
          shape.xml ? ProtectedWorksheet(rows, rows) : RandomBytes(rows * 100, rows);
      const std::string raw = DeflateWith(content, shape.level, shape.strategy, shape.mem_level,
                                          shape.flush, shape.flush_every);
      const std::string_view end = LastBytes(raw);
      const uint64_t skipped_bits = uint64_t{8} * (raw.size() - end.size());
      const std::map<uint64_t, int> blocks = Blocks(raw);

      const std::optional<DeflateTail> nearest = FindDeflateTail(end);
      if (shape.strategy == Z_FIXED) {
        if (nearest) ExpectTailOf(content, *nearest);
        continue;
      }
      ASSERT_TRUE(nearest);
      ExpectTailOf(content, *nearest);
      // The last block that is not fixed; a stored one may be found at any of the positions from
      // its header to the end of its padding.
      const uint64_t found = nearest->start_bit + skipped_bits;
      auto after = blocks.upper_bound(found);
      ASSERT_NE(after, blocks.begin()) << "before the first block";
      const auto [boundary, type] = *std::prev(after);
      EXPECT_TRUE(found == boundary || (type == 0 && found < (boundary + 10) / 8 * 8))
          << "bit " << found << " is no block start; the one before is " << boundary;
      for (; after != blocks.end(); ++after) {
        EXPECT_EQ(after->second, 1) << "a nearer block at bit " << after->first;
      }
    }
  }
}

// A stream whose last block holds a few bytes: asked for more known bytes than that, the search
// goes back to the block before.
TEST(DeflateTailTest, GoesBackForTheKnownBytesAskedFor) {
  std::mt19937 random(11);
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>('!' + random() % 90);
  const std::string raw =
      DeflateWith(content, 6, Z_DEFAULT_STRATEGY, 8, Z_SYNC_FLUSH, content.size() - 20);
  const std::optional<DeflateTail> nearest = FindDeflateTail(raw);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->content, content.substr(content.size() - 20));
  const std::optional<DeflateTail> further = FindDeflateTail(raw, 1 << 20, 1000);
  ASSERT_TRUE(further);
  EXPECT_LT(further->start_bit, nearest->start_bit);
  ASSERT_GT(further->content.size(), 1000u);
  ExpectTailOf(content, *further);
  EXPECT_EQ(further->content.substr(further->content.size() - 1000),
            content.substr(content.size() - 1000));
}

// A start whose block is not the last reaches the end through the blocks after it, which a bogus
// header's bogus block can do too when its bogus end falls on a real boundary (zlib streams of
// fixed blocks showed it: garbage, then the true end). Such a start counts only once the next
// start back agrees with it, so the same two blocks alone are not taken for a tail.
TEST(DeflateTailTest, TakesABlockBeforeOthersOnlyWhenTheOneBeforeAgrees) {
  std::mt19937 random(13);
  std::string content;
  for (int i = 0; i < 20000; ++i) content += static_cast<char>('a' + random() % 20);
  // Two dynamic blocks of 9990 bytes, then a fixed one of 20.
  const std::string raw = DeflateWith(content, 6, Z_DEFAULT_STRATEGY, 8, Z_BLOCK, 9990);
  const std::map<uint64_t, int> blocks = Blocks(raw);
  ASSERT_EQ(blocks.size(), 3u);
  const auto second = std::next(blocks.begin());
  ASSERT_EQ(blocks.begin()->second, 2);
  ASSERT_EQ(second->second, 2);
  ASSERT_EQ(std::next(second)->second, 1);

  const std::optional<DeflateTail> tail = FindDeflateTail(raw);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->start_bit, second->first);
  EXPECT_EQ(tail->content.size(), 10010u);
  ExpectTailOf(content, *tail);

  EXPECT_FALSE(FindDeflateTail(std::string_view(raw).substr(second->first / 8)));
}

// A start that gives more than |keep| bytes keeps the last ones.
TEST(DeflateTailTest, KeepsTheLastBytes) {
  const std::string content = ProtectedWorksheet(9000, 3);
  const std::string raw = DeflateWith(content, 6, Z_DEFAULT_STRATEGY, 8);
  const std::optional<DeflateTail> all = FindDeflateTail(LastBytes(raw));
  ASSERT_TRUE(all);
  ASSERT_GT(all->content.size(), 20000u);
  for (const size_t keep : {size_t{0}, size_t{1}, size_t{20000}}) {
    SCOPED_TRACE(keep);
    const std::optional<DeflateTail> tail = FindDeflateTail(LastBytes(raw), keep);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->start_bit, all->start_bit);
    EXPECT_EQ(tail->content, all->content.substr(all->content.size() - keep));
  }
}

TEST(DeflateTailTest, FindsNothingWhereNoStreamEnds) {
  const std::string content = ProtectedWorksheet(9000, 5);
  const std::string raw = DeflateWith(content, 6, Z_DEFAULT_STRATEGY, 8);
  const std::string fixed = DeflateWith(ProtectedWorksheet(300, 5), 6, Z_FIXED, 8);
  const std::string stored = DeflateWith(ProtectedWorksheet(300, 5), 0, Z_DEFAULT_STRATEGY, 8);
  struct Case {
    const char* name;
    std::string raw_end;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", std::string(1, '\x05')},
      {"random bytes", RandomBytes(kWindow, 7)},
      {"zeros", std::string(kWindow, '\0')},
      {"ones", std::string(kWindow, '\xFF')},
      {"XML", content.substr(content.size() - kWindow)},
      {"cut short by one byte", raw.substr(raw.size() - kWindow, kWindow - 1)},
      {"cut short by a stored block's last byte", stored.substr(0, stored.size() - 1)},
      {"followed by a zero", raw.substr(raw.size() - kWindow) + '\0'},
      {"followed by a data descriptor", raw.substr(raw.size() - kWindow) + "PK\x07\x08"},
      {"a stored block followed by a byte", stored + 'x'},
      {"fixed blocks only", fixed},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(FindDeflateTail(c.raw_end)) << c.name;
  }
}

// Many small blocks, and more known content asked for than any start gives: the search stops at
// its bound and returns the start that gave the longest known end. After a full flush nothing
// refers back, so all of it is known.
TEST(DeflateTailTest, StopsAtItsBoundWithTheBestFound) {
  const std::string content = ProtectedWorksheet(9000, 9);
  const std::string raw = DeflateWith(content, 6, Z_DEFAULT_STRATEGY, 8, Z_FULL_FLUSH, 100);
  const std::optional<DeflateTail> nearest = FindDeflateTail(LastBytes(raw));
  const std::optional<DeflateTail> tail = FindDeflateTail(LastBytes(raw), 1 << 20, 1 << 20);
  ASSERT_TRUE(nearest);
  ASSERT_TRUE(tail);
  EXPECT_GT(tail->content.size(), 10 * nearest->content.size());
  EXPECT_EQ(tail->content, content.substr(content.size() - tail->content.size()));
}

// Random content and stream shapes: whatever is found is the content's end.
TEST(DeflateTailTest, RandomStreams) {
  std::mt19937 random(20261221);
  int found = 0;
  constexpr int kStreams = 150;
  for (int i = 0; i < kStreams; ++i) {
    // Text of a small alphabet with repeats, so that every block kind and back-references occur.
    const size_t size = random() % 60000;
    std::string content;
    while (content.size() < size) {
      if (!content.empty() && random() % 3 == 0) {
        const size_t from = random() % content.size();
        content += content.substr(from, 3 + random() % 40);
      } else {
        content += static_cast<char>('a' + random() % (1 + random() % 26));
      }
    }
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH};
    const int level = static_cast<int>(random() % 10);
    const int strategy = strategies[random() % 5];
    const int mem_level = 1 + static_cast<int>(random() % 9);
    const int flush = flushes[random() % 5];
    const size_t flush_every = flush == Z_NO_FLUSH ? 0 : 1 + random() % 20000;
    SCOPED_TRACE(::testing::Message() << "stream " << i << ": size " << size << " level " << level
                                      << " strategy " << strategy << " memLevel " << mem_level
                                      << " flush " << flush << " every " << flush_every);
    const std::string raw = DeflateWith(content, level, strategy, mem_level, flush, flush_every);
    const size_t window = 16 + random() % 40000;
    const std::optional<DeflateTail> tail =
        FindDeflateTail(LastBytes(raw, window), 1 << 20, random() % 2 == 0 ? 0 : 100);
    if (!tail) continue;
    ++found;
    ExpectTailOf(content, *tail);
  }
  EXPECT_GT(found, kStreams / 2);
}

// The deflated entries of the shared corpus (Excel, LibreOffice, openpyxl and xlsxwriter each cut
// their blocks their own way): whatever is found is the entry's end, and it is found in most.
TEST(DeflateTailTest, CorpusEntries) {
  const std::filesystem::path corpus = EVERYSHEET_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int entries = 0;
  int found = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    const std::string extension = file.path().extension().string();
    if (extension != ".xlsx" && extension != ".xlsm") continue;
    unzFile zip = unzOpen64(file.path().c_str());
    if (zip == nullptr) continue;
    for (int ret = unzGoToFirstFile(zip); ret == UNZ_OK; ret = unzGoToNextFile(zip)) {
      unz_file_info64 info;
      char name[512];
      if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
              UNZ_OK ||
          info.compression_method != Z_DEFLATED || info.uncompressed_size > (64 << 20)) {
        continue;
      }
      std::string raw(info.compressed_size, '\0');
      int method;
      int level;
      if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) continue;
      const bool read = unzReadCurrentFile(zip, raw.data(), static_cast<unsigned>(raw.size())) ==
                        static_cast<int>(raw.size());
      unzCloseCurrentFile(zip);
      if (!read) continue;
      std::string content;
      {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(raw.data());
        stream.avail_in = static_cast<uInt>(raw.size());
        std::vector<char> out(1 << 16);
        int inflated;
        do {
          stream.next_out = reinterpret_cast<Bytef*>(out.data());
          stream.avail_out = static_cast<uInt>(out.size());
          inflated = inflate(&stream, Z_NO_FLUSH);
          content.append(out.data(), out.size() - stream.avail_out);
        } while (inflated == Z_OK);
        const bool whole = inflated == Z_STREAM_END && stream.avail_in == 0;
        inflateEnd(&stream);
        if (!whole) continue;  // damaged on purpose
      }
      SCOPED_TRACE(file.path().filename().string() + ": " + name);
      ++entries;
      const std::optional<DeflateTail> tail = FindDeflateTail(LastBytes(raw));
      if (!tail) continue;
      ++found;
      ExpectTailOf(content, *tail);
    }
    unzClose(zip);
  }
  std::printf("found the tail of %d of %d deflated entries\n", found, entries);
  EXPECT_GT(found, entries / 2);
}

}  // namespace
}  // namespace everysheet
