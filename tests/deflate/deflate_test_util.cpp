#include "tests/deflate/deflate_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace everysheet::testing {

size_t StringSource::Read(char* buf, size_t n) {
  const size_t part = std::min({n, chunk_, data_.size() - position_});
  std::memcpy(buf, data_.data() + position_, part);
  position_ += part;
  return part;
}

std::string Deflate(const std::string& content, int level, int strategy) {
  return DeflateWith(content, level, strategy, 8);
}

std::string DeflateWith(const std::string& content, int level, int strategy, int mem_level,
                        int flush, size_t flush_every) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy), Z_OK);
  std::string out;
  char buf[65536];
  size_t position = 0;
  int ret;
  do {
    const size_t part = flush_every == 0 ? content.size() - position
                                         : std::min(flush_every, content.size() - position);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + position));
    stream.avail_in = part;
    position += part;
    const int mode = position == content.size() ? Z_FINISH : flush;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buf);
      stream.avail_out = sizeof buf;
      ret = deflate(&stream, mode);
      EXPECT_NE(ret, Z_STREAM_ERROR);
      out.append(buf, sizeof buf - stream.avail_out);
    } while (stream.avail_out == 0 || (mode == Z_FINISH && ret != Z_STREAM_END));
  } while (ret != Z_STREAM_END);
  deflateEnd(&stream);
  return out;
}

std::string Inflate(const std::string& raw) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  std::string out;
  char buf[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = raw.size();
  int ret;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buf);
    stream.avail_out = sizeof buf;
    ret = inflate(&stream, Z_NO_FLUSH);
    out.append(buf, sizeof buf - stream.avail_out);
  } while (ret == Z_OK);
  EXPECT_EQ(ret, Z_STREAM_END) << "the stream does not inflate";
  EXPECT_EQ(stream.avail_in, 0u) << "data after the end of the stream";
  inflateEnd(&stream);
  return out;
}

uint32_t Crc(const std::string& content) {
  return crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size());
}

EntryData DataOf(const std::string& content, const std::string& raw, int method) {
  return {method, Crc(content), raw.size(), content.size()};
}

std::string WorksheetXml(int rows, uint32_t seed) {
  std::mt19937 random(seed);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<dimension ref=\"A1:J" +
      std::to_string(rows) + "\"/><sheetData>";
  for (int row = 1; row <= rows; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\" spans=\"1:10\">";
    for (int column = 0; column < 10; ++column) {
      const std::string cell = std::string(1, static_cast<char>('A' + column)) + r;
      if (column % 3 == 0) {
        xml += "<c r=\"" + cell + "\" t=\"s\"><v>" + std::to_string(random() % 5000) + "</v></c>";
      } else {
        xml += "<c r=\"" + cell + "\"><v>" + std::to_string(random() % 100000) + "." +
               std::to_string(random() % 100) + "</v></c>";
      }
    }
    xml += "</row>";
  }
  xml +=
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
      "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  return xml;
}

}  // namespace everysheet::testing
