// The splice on deflate streams written by real office programs (the shared corpus): Excel,
// LibreOffice, openpyxl and xlsxwriter each cut their blocks their own way.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <random>

#include "deflate/deflate_splice.h"
#include "tests/deflate/deflate_test_util.h"

namespace everysheet {
namespace {

struct Entry {
  std::string name;
  std::string raw;
  std::string content;
  EntryData data;
};

// Reads the current entry whole: with |raw| the compressed bytes as they lie in the zip, otherwise
// the inflated content. |size| must be the matching one of the entry's two sizes, since a short
// read fails the test. The result of the close, where minizip reports a CRC mismatch, is ignored,
// so the caller has to check the content itself.
std::string ReadCurrent(unzFile zip, bool raw, uint64_t size) {
  int method, level;
  EXPECT_EQ(unzOpenCurrentFile2(zip, &method, &level, raw ? 1 : 0), UNZ_OK);
  std::string data(size, '\0');
  EXPECT_EQ(unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(size)),
            static_cast<int>(size));
  unzCloseCurrentFile(zip);
  return data;
}

std::vector<Entry> DeflatedEntries(const std::string& path) {
  std::vector<Entry> entries;
  unzFile zip = unzOpen64(path.c_str());
  // A file that does not open as a zip gives no entries and so drops out of the test.
  if (zip == nullptr) return entries;
  for (int ret = unzGoToFirstFile(zip); ret == UNZ_OK; ret = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[512];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.compression_method != kMethodDeflated || info.uncompressed_size > (64 << 20)) {
      continue;
    }
    Entry entry;
    entry.name = name;
    entry.raw = ReadCurrent(zip, true, info.compressed_size);
    entry.content = ReadCurrent(zip, false, info.uncompressed_size);
    entry.data = {kMethodDeflated, static_cast<uint32_t>(info.crc), info.compressed_size,
                  info.uncompressed_size};
    entries.push_back(std::move(entry));
  }
  unzClose(zip);
  return entries;
}

TEST(CorpusSpliceTest, RandomEditsOnEveryDeflatedEntry) {
  const std::filesystem::path corpus = EVERYSHEET_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::mt19937 random(42);
  int spliced = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    const std::string extension = file.path().extension().string();
    if (extension != ".xlsx" && extension != ".xlsm") continue;
    for (const Entry& entry : DeflatedEntries(file.path().string())) {
      // The entry's CRC comes from the zip's directory; content that does not match it cannot
      // serve as a reference.
      if (testing::Crc(entry.content) != entry.data.crc) continue;  // damaged on purpose
      SCOPED_TRACE(file.path().filename().string() + ": " + entry.name);
      for (int round = 0; round < 3; ++round) {
        const uint64_t size = entry.content.size();
        // The offset may equal the size, which makes the edit an append; the + 1 also keeps the
        // modulo valid for an empty entry. The length is cut to what is left: at offset 980 of
        // 1000 bytes, at most 20.
        const uint64_t offset = random() % (size + 1);
        ByteEdits edits = {{offset, std::min<uint64_t>(size - offset, random() % 50), "新的值"}};
        // The first edit replaces at most 49 bytes, so with 100 bytes to spare it ends before this
        // append, and the edits stay in order without overlapping.
        if (round == 2 && offset + 100 < size) edits.push_back({size, 0, "<!-- end -->"});
        const std::string expected = ApplyEdits(entry.content, edits);
        testing::StringSource source(entry.raw, 4096);
        testing::StringSink sink;
        const EntryData written = SpliceEntry(entry.name, source, entry.data, edits, sink);
        EXPECT_EQ(written, testing::DataOf(expected, sink.data()));
        EXPECT_TRUE(testing::Inflate(sink.data()) == expected);
        ++spliced;
      }
    }
  }
  // Fails if the corpus folder is there but gave nothing to splice.
  EXPECT_GT(spliced, 0);
}

}  // namespace
}  // namespace everysheet
