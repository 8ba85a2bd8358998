// Times FindDeflateTail against inflating the whole stream, which is what reading a worksheet's
// end costs without it.
//
//   deflate_tail_bench [RAW]...
//
// Without arguments, generates worksheets of 2000, 20000 and 200000 rows of ten cells, deflated
// at zlib's levels 6 and 1 (2000 rows at level 6 is about 640 KB of XML and 123 KB deflated).
// Each RAW is a file holding a raw deflate stream (a zip entry's data). For each stream, hands
// the last 256 KiB to FindDeflateTail and prints the median time of a call, where the start it
// found lies, how much of the content's end came out known, and the same medians for inflating
// the whole stream and for copying its raw bytes in memory.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "deflate/deflate_tail.h"

namespace everysheet {
namespace {

std::string Worksheet(int rows, uint32_t seed) {
  std::mt19937 random(seed);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\""
      "http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:J" +
      std::to_string(rows) + "\"/><sheetData>";
  for (int row = 1; row <= rows; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\" spans=\"1:10\">";
    for (int column = 0; column < 10; ++column) {
      const std::string cell = std::string(1, static_cast<char>('A' + column)) + r;
      if (column % 3 == 0) {
        xml += "<c r=\"" + cell + "\" t=\"s\"><v>" + std::to_string(random() % 5000) + "</v></c>";
      } else {
        xml += "<c r=\"" + cell + "\" s=\"1\"><v>" + std::to_string(random() % 100000) + "." +
               std::to_string(random() % 100) + "</v></c>";
      }
    }
    xml += "</row>";
  }
  return xml +
         "</sheetData><sheetProtection sheet=\"1\"/><pageMargins left=\"0.7\" right=\"0.7\" "
         "top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

std::string Deflate(const std::string& content, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The whole content inflated into a fixed buffer; returns its length.
uint64_t InflateAll(const std::string& raw) {
  static std::vector<unsigned char> buffer(1 << 16);
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  int ret;
  do {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    ret = inflate(&stream, Z_NO_FLUSH);
  } while (ret == Z_OK);
  if (ret != Z_STREAM_END) throw std::runtime_error("not a raw deflate stream");
  const uint64_t total = stream.total_out;
  inflateEnd(&stream);
  return total;
}

// The median time of one call of |job|, in microseconds, over about a fifth of a second.
double Microseconds(const std::function<void()>& job) {
  std::vector<double> runs;
  const auto begin = std::chrono::steady_clock::now();
  while (runs.size() < 5 || (runs.size() < 2000 && std::chrono::steady_clock::now() - begin <
                                                       std::chrono::milliseconds(200))) {
    const auto start = std::chrono::steady_clock::now();
    job();
    runs.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
  return runs[runs.size() / 2];
}

void Bench(const std::string& name, const std::string& raw) {
  constexpr size_t kWindow = 256 << 10;
  const std::string_view end =
      std::string_view(raw).substr(raw.size() - std::min(raw.size(), kWindow));
  const std::optional<DeflateTail> tail = FindDeflateTail(end);
  const uint64_t content = InflateAll(raw);
  std::printf("%s: %.1f KB deflated, %.1f KB of content\n", name.c_str(), raw.size() / 1024.0,
              content / 1024.0);
  if (!tail) {
    std::printf("  no start found in the last %zu KiB\n", end.size() >> 10);
  } else {
    const size_t unknown = tail->content.rfind(static_cast<char>(kUnknownTailByte));
    const size_t known_end =
        unknown == std::string::npos ? tail->content.size() : tail->content.size() - unknown - 1;
    const size_t known = static_cast<size_t>(std::count_if(
        tail->content.begin(), tail->content.end(),
        [](char byte) { return static_cast<unsigned char>(byte) != kUnknownTailByte; }));
    std::printf(
        "  start %.1f KB before the end; %.1f KB of content from it, %.1f KB of them known, the "
        "last %zu bytes all known\n",
        (end.size() - tail->start_bit / 8.0) / 1024.0, tail->content.size() / 1024.0,
        known / 1024.0, known_end);
  }
  std::string copy(raw.size(), '\0');
  const double find = Microseconds([&] { FindDeflateTail(end); });
  const double inflate = Microseconds([&] { InflateAll(raw); });
  const double memory_copy = Microseconds([&] {
    std::copy(raw.begin(), raw.end(), copy.begin());
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  std::printf("  FindDeflateTail %9.1f us  %6.2fx of inflating it all\n", find, find / inflate);
  std::printf("  inflate all     %9.1f us\n", inflate);
  std::printf("  memory copy     %9.1f us\n", memory_copy);
  std::fflush(stdout);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace
}  // namespace everysheet

int main(int argc, char** argv) {
  try {
    if (argc > 1) {
      for (int i = 1; i < argc; ++i) everysheet::Bench(argv[i], everysheet::ReadFile(argv[i]));
      return 0;
    }
    for (const int rows : {2000, 20000, 200000}) {
      const std::string xml = everysheet::Worksheet(rows, 1);
      for (const int level : {6, 1}) {
        everysheet::Bench(std::to_string(rows) + " rows, level " + std::to_string(level),
                          everysheet::Deflate(xml, level));
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "deflate_tail_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
