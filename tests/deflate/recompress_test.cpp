#include "deflate/recompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "tests/deflate/deflate_test_util.h"
#include "util/error.h"

namespace everysheet {
namespace {

using testing::DataOf;
using testing::Deflate;
using testing::Inflate;
using testing::StringSink;
using testing::StringSource;

struct EditCase {
  const char* what;
  ByteEdits edits;
};

std::vector<EditCase> EditCases(uint64_t size) {
  return {
      {"no edits", {}},
      {"replace at the start", {{0, 5, "<?XML"}}},
      {"insert at the start", {{0, 0, "prefix"}}},
      {"replace in the middle", {{size / 2, 3, "a longer replacement text"}}},
      {"delete in the middle", {{size / 3, 1000, ""}}},
      {"append at the end", {{size, 0, "<!-- tail -->"}}},
      {"replace the end", {{size - 12, 12, "</worksheet>\n"}}},
      {"replace everything", {{0, size, "tiny"}}},
      {"several edits",
       {{10, 0, "x"},
        {10, 2, "yz"},
        {5000, 7, ""},
        {size / 2, 0, std::string(70000, 'q')},
        {size - 1, 1, "!"}}},
      {"adjacent edits", {{100, 10, "ab"}, {110, 10, "cd"}, {120, 0, "ef"}}},
  };
}

TEST(RewriteEntryTest, WritesTheEditedContentForEveryKindOfEdit) {
  const std::string content = testing::WorksheetXml(2000);
  for (const int method : {kMethodDeflated, kMethodStored}) {
    const std::string raw = method == kMethodDeflated ? Deflate(content) : content;
    for (const EditCase& edit_case : EditCases(content.size())) {
      SCOPED_TRACE(std::string(edit_case.what) + ", method " + std::to_string(method));
      const std::string expected = ApplyEdits(content, edit_case.edits);
      StringSource source(raw, 1000);
      StringSink sink;
      const EntryData written = RewriteEntry("xl/worksheets/sheet1.xml", source,
                                             DataOf(content, raw, method), edit_case.edits, sink);
      EXPECT_EQ(written, DataOf(expected, sink.data(), method));
      EXPECT_EQ(method == kMethodDeflated ? Inflate(sink.data()) : sink.data(), expected);
    }
  }
}

TEST(RewriteEntryTest, EmptyContent) {
  const std::string raw = Deflate("");
  StringSource source(raw);
  StringSink sink;
  const EntryData written = RewriteEntry("a", source, DataOf("", raw), {{0, 0, "new"}}, sink);
  EXPECT_EQ(Inflate(sink.data()), "new");
  EXPECT_EQ(written, DataOf("new", sink.data()));
}

TEST(EditedContentReaderTest, ReadsTheSameContentInAnyPortions) {
  const std::string content = testing::WorksheetXml(500);
  const std::string raw = Deflate(content, 9);
  const ByteEdits edits = {{0, 3, "ABC"}, {700, 0, "inserted"}, {content.size(), 0, "end"}};
  const std::string expected = ApplyEdits(content, edits);
  for (const size_t portion : {size_t{1}, size_t{7}, size_t{65536}, size_t{1000000}}) {
    SCOPED_TRACE(portion);
    StringSource source(raw, 333);
    EditedContentReader reader("a", source, DataOf(content, raw), edits);
    std::string got;
    std::string buf(portion, '\0');
    while (const size_t n = reader.Read(buf.data(), portion)) got.append(buf.data(), n);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(reader.Read(buf.data(), portion), 0u);
  }
}

// Every way an entry's data can disagree with its directory ends the rewrite with a message.
TEST(RewriteEntryTest, RejectsDamagedEntries) {
  const std::string content = testing::WorksheetXml(300);
  const std::string raw = Deflate(content);
  const EntryData good = DataOf(content, raw);
  const std::string damaged = "压缩包中的 'xl/worksheets/sheet1.xml' 已损坏";
  const std::string oversize =
      "压缩包中的 'xl/worksheets/sheet1.xml' 解压后超过了它声明的大小（文件已损坏或是恶意构造的）";
  std::string flipped = raw;
  flipped[raw.size() / 2] ^= 0x10;
  std::string bad_block_type = raw;
  bad_block_type[0] |= 0x06;  // block type 3 does not exist
  struct Case {
    const char* what;
    std::string raw;
    EntryData data;
    std::string message;
  };
  const Case cases[] = {
      {"stream cut short",
       raw.substr(0, raw.size() / 2),
       {kMethodDeflated, good.crc, raw.size() / 2, good.uncompressed_size},
       damaged},
      {"invalid block type", bad_block_type, good, damaged},
      {"flipped bit", flipped, good, ""},  // damaged or oversize, as the bit falls
      {"wrong crc",
       raw,
       {kMethodDeflated, good.crc ^ 1, good.compressed_size, good.uncompressed_size},
       damaged},
      {"declared longer than it is",
       raw,
       {kMethodDeflated, good.crc, good.compressed_size, good.uncompressed_size + 1},
       damaged},
      {"declared shorter than it is (bomb)",
       raw,
       {kMethodDeflated, good.crc, good.compressed_size, good.uncompressed_size / 10},
       oversize},
      {"data after the stream",
       raw + "junk",
       {kMethodDeflated, good.crc, good.compressed_size + 4, good.uncompressed_size},
       damaged},
      {"more raw data than declared",
       raw,
       {kMethodDeflated, good.crc, good.compressed_size - 1, good.uncompressed_size},
       damaged},
      {"stored, wrong crc",
       content,
       {kMethodStored, good.crc + 1, content.size(), content.size()},
       damaged},
      {"stored, longer than declared",
       content,
       {kMethodStored, good.crc, content.size(), content.size() - 1},
       oversize},
      {"unsupported method",
       raw,
       {12, good.crc, good.compressed_size, good.uncompressed_size},
       "压缩包中的 'xl/worksheets/sheet1.xml' 使用了不支持的压缩方法（12）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringSource source(c.raw, 4096);
    StringSink sink;
    try {
      RewriteEntry("xl/worksheets/sheet1.xml", source, c.data, {{0, 1, "<"}}, sink);
      ADD_FAILURE() << "no error";
    } catch (const DamagedData& error) {
      if (c.message.empty()) {
        EXPECT_EQ(std::string(error.what()).rfind("压缩包中的 'xl/worksheets/sheet1.xml' ", 0), 0u);
      } else {
        EXPECT_EQ(error.what(), c.message);
      }
    }
  }
}

TEST(RewriteEntryTest, ABombStopsEarly) {
  // 30 MB of zeros squeezed into about 30 KB, declared as 1 KB: the rewrite must give up
  // after a bounded amount of inflating, which shows in the raw bytes it asked for.
  const std::string raw =
      Deflate(std::string(30'000'000, '\0'), 9);  // NOLINT(bugprone-string-constructor)
  StringSource bomb(raw, 1024);
  StringSink sink;
  EXPECT_THROW(RewriteEntry("b", bomb, {kMethodDeflated, 0, raw.size(), 1024}, {}, sink),
               DamagedData);
  EXPECT_LT(bomb.position(), 10'000u);
}

TEST(RewriteEntryTest, RejectsEditsThatAreNotSortedOrDisjointOrInside) {
  const std::string raw = Deflate("0123456789");
  const ByteEdits bad[] = {
      {{5, 1, ""}, {2, 1, ""}},
      {{2, 3, ""}, {4, 1, ""}},
      {{8, 3, ""}},
      {{11, 0, ""}},
  };
  for (const ByteEdits& edits : bad) {
    StringSource source(raw);
    StringSink sink;
    EXPECT_THROW(RewriteEntry("a", source, DataOf("0123456789", raw), edits, sink),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace everysheet
