// Times the ways of saving one edited worksheet entry against a plain copy of its raw bytes.
//
//   deflate_bench [--size MB]... [--dir DIR]
//
// For each size (default 75 and 700 MB of worksheet XML), writes the raw deflate stream of a
// generated worksheet to DIR, then times, each written to a new file and flushed to disk:
//   copy      the raw bytes read and written as they are (the least a save can cost)
//   rewrite   RewriteEntry: inflate, edit, deflate everything
//   splice    SpliceEntry: recompress only the stretch around an edit near the start
//   tail      SpliceEntry plus inflating the rest and searching it for "<sheetProtection",
//             what it costs the engine to look at the end of a worksheet
// and prints the medians of three runs and their ratios to the copy.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "deflate/deflate_splice.h"
#include "deflate/recompress.h"

namespace everysheet {
namespace {

class FileSource : public RawSource {
 public:
  explicit FileSource(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~FileSource() { close(fd_); }
  size_t Read(char* buf, size_t n) override {
    const ssize_t got = read(fd_, buf, n);
    if (got < 0) throw std::runtime_error("read failed");
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
};

// Buffered like a zip writer would be, flushed to disk at the end.
class FileSink : public RawSink {
 public:
  explicit FileSink(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + path);
    buffer_.reserve(kBuffer);
  }
  ~FileSink() { close(fd_); }
  void Write(const char* data, size_t n) override {
    if (buffer_.size() + n > kBuffer) Drain();
    if (n >= kBuffer) {
      WriteAll(data, n);
    } else {
      buffer_.append(data, n);
    }
  }
  void Finish() {
    Drain();
    if (fsync(fd_) != 0) throw std::runtime_error("fsync failed");
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  void Drain() {
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void WriteAll(const char* data, size_t n) {
    while (n > 0) {
      const ssize_t put = write(fd_, data, n);
      if (put <= 0) throw std::runtime_error("write failed");
      data += put;
      n -= static_cast<size_t>(put);
    }
  }
  int fd_;
  std::string buffer_;
};

// Worksheet XML of about |size| bytes, deflated at level 6 into |path| as it is generated.
EntryData WriteWorksheetStream(const std::string& path, uint64_t size) {
  FileSink sink(path);
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<char> out(1 << 20);
  EntryData data{kMethodDeflated, 0, 0, 0};
  std::mt19937 random(1);
  auto put = [&](const std::string& text, int flush) {
    data.crc = crc32_z(data.crc, reinterpret_cast<const Bytef*>(text.data()), text.size());
    data.uncompressed_size += text.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    int ret;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      ret = deflate(&stream, flush);
      sink.Write(out.data(), out.size() - stream.avail_out);
      data.compressed_size += out.size() - stream.avail_out;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
  };
  put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\""
      "http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:J1\"/>"
      "<sheetData>",
      Z_NO_FLUSH);
  std::string rows;
  for (int row = 1; data.uncompressed_size + rows.size() < size; ++row) {
    const std::string r = std::to_string(row);
    rows += "<row r=\"" + r + "\" spans=\"1:10\">";
    for (int column = 0; column < 10; ++column) {
      const std::string cell = std::string(1, static_cast<char>('A' + column)) + r;
      if (column % 3 == 0) {
        rows += "<c r=\"" + cell + "\" t=\"s\"><v>" + std::to_string(random() % 5000) + "</v></c>";
      } else {
        rows += "<c r=\"" + cell + "\" s=\"1\"><v>" + std::to_string(random() % 100000) + "." +
                std::to_string(random() % 100) + "</v></c>";
      }
    }
    rows += "</row>";
    if (rows.size() > (1 << 20)) {
      put(rows, Z_NO_FLUSH);
      rows.clear();
    }
  }
  put(rows +
          "</sheetData><sheetProtection sheet=\"1\"/><pageMargins left=\"0.7\" right=\"0.7\" "
          "top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>",
      Z_FINISH);
  deflateEnd(&stream);
  sink.Finish();
  return data;
}

double Seconds(const std::function<void()>& job) {
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    job();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[1];
}

void Bench(const std::string& dir, uint64_t megabytes) {
  const std::string old_path = dir + "/old.raw";
  const std::string new_path = dir + "/new.raw";
  const EntryData old = WriteWorksheetStream(old_path, megabytes << 20);
  // The cell A10 of a worksheet lies a kilobyte or two into it.
  const ByteEdits edits = {{1800, 0, "<c r=\"A10\" t=\"s\"><v>5000</v></c>"}};
  const std::string name = "xl/worksheets/sheet1.xml";

  const double copy = Seconds([&] {
    FileSource source(old_path);
    FileSink sink(new_path);
    std::vector<char> buf(1 << 20);
    while (const size_t got = source.Read(buf.data(), buf.size())) sink.Write(buf.data(), got);
    sink.Finish();
  });
  const double rewrite = Seconds([&] {
    FileSource source(old_path);
    FileSink sink(new_path);
    RewriteEntry(name, source, old, edits, sink);
    sink.Finish();
  });
  EntryData spliced;
  SpliceStats stats;
  const double splice = Seconds([&] {
    FileSource source(old_path);
    FileSink sink(new_path);
    stats = {};
    spliced = SpliceEntry(name, source, old, edits, sink, kDefaultDeflateLevel, &stats);
    sink.Finish();
  });
  bool found = false;
  const double tail = Seconds([&] {
    {
      FileSource source(old_path);
      FileSink sink(new_path);
      SpliceEntry(name, source, old, edits, sink);
      sink.Finish();
    }
    // Looking at the end of the worksheet: inflate all of it and search.
    FileSource source(old_path);
    EditedContentReader reader(name, source, old, {});
    std::vector<char> buf(1 << 20);
    const std::string needle = "<sheetProtection";
    size_t carry = 0;
    found = false;
    while (const size_t got = reader.Read(buf.data() + carry, buf.size() - carry)) {
      const size_t have = carry + got;
      if (memmem(buf.data(), have, needle.data(), needle.size())) found = true;
      carry = std::min(have, needle.size() - 1);
      std::memmove(buf.data(), buf.data() + have - carry, carry);
    }
  });
  std::printf("%llu MB of XML, %.1f MB deflated (entry %s):\n",
              static_cast<unsigned long long>(old.uncompressed_size >> 20),
              old.compressed_size / 1048576.0, name.c_str());
  std::printf("  copy     %8.3f s  1.00x\n", copy);
  std::printf("  rewrite  %8.3f s  %5.2fx\n", rewrite, rewrite / copy);
  std::printf(
      "  splice   %8.3f s  %5.2fx  (recompressed %llu KB, inflated %llu KB, new entry "
      "%+lld bytes)\n",
      splice, splice / copy, static_cast<unsigned long long>(stats.recompressed >> 10),
      static_cast<unsigned long long>(stats.inflated >> 10),
      static_cast<long long>(spliced.compressed_size) -
          static_cast<long long>(old.compressed_size));
  std::printf("  splice + inflate the rest to look at it  %8.3f s  %5.2fx%s\n", tail, tail / copy,
              found ? "" : "  (needle not found!)");
  std::fflush(stdout);
  std::remove(old_path.c_str());
  std::remove(new_path.c_str());
}

}  // namespace
}  // namespace everysheet

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes;
  std::string dir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      sizes.push_back(std::stoull(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: deflate_bench [--size MB]... [--dir DIR]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {75, 700};
  try {
    for (const uint64_t size : sizes) everysheet::Bench(dir, size);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "deflate_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
