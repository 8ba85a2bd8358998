#include "xlsx/zip_writer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "xlsx/zip_archive.h"

namespace everysheet::xlsx {
namespace {

// Stored entries named n0, n1, ... holding their own names; |zip64| local headers on request.
std::string Package(int count, bool zip64) {
  MemorySink sink;
  ZipWriter writer(sink);
  for (int i = 0; i < count; ++i) {
    ZipEntryHeader header;
    header.name = "n" + std::to_string(i);
    header.local_extra = std::string("\x34\x12\x02\x00xy", 6);  // a field of its own, kept
    RangeSink& out = writer.Begin(header, zip64);
    out.Write(header.name.data(), header.name.size());
    EntryData data;
    data.method = kMethodStored;
    data.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(header.name.data()), header.name.size()));
    data.compressed_size = data.uncompressed_size = header.name.size();
    writer.End(data);
  }
  writer.Close("comment");
  return sink.bytes();
}

#ifdef _WIN32
// Under wine the Linux readers cannot be started from here: the packages go into the folder
// EVERYSHEET_ZIP_CHECK_DIR names, which the test zip_writer_other_readers reads afterwards.
std::string OtherReaders(const std::string& bytes) {
  static int count = 0;
  const char* folder = std::getenv("EVERYSHEET_ZIP_CHECK_DIR");
  if (folder == nullptr) return "";
  std::filesystem::create_directories(folder);
  std::ofstream(std::filesystem::path(folder) / ("package" + std::to_string(++count) + ".zip"),
                std::ios::binary)
      << bytes;
  return "";
}
#else
// What unzip -t and Python's zipfile make of |bytes|.
std::string OtherReaders(const std::string& bytes) {
  char path[] = "/tmp/everysheet-zip-writer-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string unzip = "unzip -tqq " + std::string(path) + " >/dev/null 2>&1";
  const std::string python = "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile('" +
                             std::string(path) +
                             "'); sys.exit(z.testzip() is not None or z.comment != b'comment')\"";
  std::string faults;
  if (std::system(unzip.c_str()) != 0) faults += "unzip ";
  if (std::system(python.c_str()) != 0) faults += "zipfile ";
  std::remove(path);
  return faults;
}
#endif

TEST(ZipWriterTest, Zip64RecordsWhereTheCountOrTheHeadersNeedThem) {
  for (const auto& [count, zip64] :
       {std::pair{3, false}, std::pair{3, true}, std::pair{65536, false}}) {
    SCOPED_TRACE(std::to_string(count) + (zip64 ? " entries, ZIP64 headers" : " entries"));
    const std::string bytes = Package(count, zip64);
    EXPECT_EQ(bytes.find("PK\x06\x06") != std::string::npos, count >= 0xFFFF);
    MemorySource source(bytes);
    ZipArchive archive(source);
    ASSERT_EQ(archive.entries().size(), static_cast<size_t>(count));
    // minizip reads no comment from a package with the ZIP64 end record (zipfile does, below).
    if (count < 0xFFFF) {
      EXPECT_EQ(archive.global_comment(), "comment");
    }
    const ZipEntry& last = archive.entries().back();
    EXPECT_EQ(archive.ReadAll(last, 100), last.name);
    EXPECT_EQ(archive.LocalExtraField(last).substr(zip64 ? 20 : 0),
              std::string("\x34\x12\x02\x00xy", 6));
    EXPECT_EQ(OtherReaders(bytes), "");
  }
}

}  // namespace
}  // namespace everysheet::xlsx
