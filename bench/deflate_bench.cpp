// Times the ways of saving edited worksheet entries against a plain copy of their raw bytes.
//
//   deflate_bench [--workbook SHEETS ROWS]... [--level N] [--dir DIR]
//
// For each workbook (default: 50 sheets of 2000 rows and 200 of 5000, ten cells a row, about 7
// and 70 MB deflated; and single sheets of about 75 and 700 MB of XML), writes the raw deflate
// streams of generated worksheets one after another into a file in DIR, as a zip holds them,
// then times, each written to a new file and flushed to disk:
//   copy      the raw bytes read and written as they are (the least a save can cost)
//   rewrite   RewriteEntry on every worksheet: inflate, edit, deflate everything
//   splice    SpliceEntry on every worksheet: recompress only the stretch around an edit near
//             the start (the cell A10), at level N (default 6)
//   look      splice, plus inflating each worksheet's rest and searching it for
//             "<sheetProtection": what it costs the engine to look at the end of a worksheet
//   inflate   every worksheet inflated once, nothing written: with libdeflate in one go where
//             the content is small enough to hold (as the engine does), else zlib's stream; the
//             least any look at all the rows of every worksheet costs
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
#include "deflate/whole_inflate.h"

namespace everysheet {
namespace {

class FileSource : public RawSource {
 public:
  explicit FileSource(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~FileSource() override { close(fd_); }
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
  ~FileSink() override { close(fd_); }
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

// Reads |length| bytes of an open file from where it stands.
class RangeSource : public RawSource {
 public:
  RangeSource(RawSource& file, uint64_t length) : file_(file), left_(length) {}
  size_t Read(char* buf, size_t n) override {
    const size_t got = file_.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, left_)));
    left_ -= got;
    return got;
  }

 private:
  RawSource& file_;
  uint64_t left_;
};

// A generated worksheet of |rows| rows of ten cells, deflated at level 6, appended to |sink|.
EntryData WriteWorksheetStream(FileSink& sink, int rows, uint32_t seed) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<char> out(1 << 20);
  EntryData data{kMethodDeflated, 0, 0, 0};
  std::mt19937 random(seed);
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
      "http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:J" +
          std::to_string(rows) + "\"/><sheetData>",
      Z_NO_FLUSH);
  std::string text;
  for (int row = 1; row <= rows; ++row) {
    const std::string r = std::to_string(row);
    text += "<row r=\"" + r + "\" spans=\"1:10\">";
    for (int column = 0; column < 10; ++column) {
      const std::string cell = std::string(1, static_cast<char>('A' + column)) + r;
      if (column % 3 == 0) {
        text += "<c r=\"" + cell + "\" t=\"s\"><v>" + std::to_string(random() % 5000) + "</v></c>";
      } else {
        text += "<c r=\"" + cell + "\" s=\"1\"><v>" + std::to_string(random() % 100000) + "." +
                std::to_string(random() % 100) + "</v></c>";
      }
    }
    text += "</row>";
    if (text.size() > (1 << 20)) {
      put(text, Z_NO_FLUSH);
      text.clear();
    }
  }
  put(text +
          "</sheetData><sheetProtection sheet=\"1\"/><pageMargins left=\"0.7\" right=\"0.7\" "
          "top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>",
      Z_FINISH);
  deflateEnd(&stream);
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

// Whether |reader|'s content holds |needle|, read in fixed buffers.
bool Contains(EditedContentReader& reader, const std::string& needle) {
  std::vector<char> buf(1 << 20);
  size_t carry = 0;
  bool found = false;
  while (const size_t got = reader.Read(buf.data() + carry, buf.size() - carry)) {
    const size_t have = carry + got;
    if (memmem(buf.data(), have, needle.data(), needle.size())) found = true;
    carry = std::min(have, needle.size() - 1);
    std::memmove(buf.data(), buf.data() + have - carry, carry);
  }
  return found;
}

void Bench(const std::string& dir, int sheets, int rows, int level) {
  const std::string old_path = dir + "/old.raw";
  const std::string new_path = dir + "/new.raw";
  std::vector<EntryData> entries;
  {
    FileSink sink(old_path);
    for (int i = 0; i < sheets; ++i) entries.push_back(WriteWorksheetStream(sink, rows, i + 1));
    sink.Finish();
  }
  uint64_t xml = 0;
  uint64_t raw = 0;
  for (const EntryData& entry : entries) {
    xml += entry.uncompressed_size;
    raw += entry.compressed_size;
  }
  // The cell A10 of a worksheet lies a kilobyte or two into it.
  const ByteEdits edits = {{1800, 0, "<c r=\"A10\" t=\"s\"><v>5000</v></c>"}};
  const std::string name = "xl/worksheets/sheet.xml";

  // Runs |save| on every entry, from the old file to a new one, flushed.
  auto each_entry = [&](const std::function<void(RawSource&, const EntryData&, RawSink&)>& save) {
    FileSource file(old_path);
    FileSink sink(new_path);
    for (const EntryData& entry : entries) {
      RangeSource source(file, entry.compressed_size);
      save(source, entry, sink);
    }
    sink.Finish();
  };
  const double copy = Seconds([&] {
    FileSource source(old_path);
    FileSink sink(new_path);
    std::vector<char> buf(1 << 20);
    while (const size_t got = source.Read(buf.data(), buf.size())) sink.Write(buf.data(), got);
    sink.Finish();
  });
  const double rewrite = Seconds([&] {
    each_entry([&](RawSource& source, const EntryData& entry, RawSink& sink) {
      RewriteEntry(name, source, entry, edits, sink);
    });
  });
  SpliceStats stats;
  int64_t growth = 0;
  const double splice = Seconds([&] {
    stats = {};
    growth = 0;
    each_entry([&](RawSource& source, const EntryData& entry, RawSink& sink) {
      const EntryData written = SpliceEntry(name, source, entry, edits, sink, level, &stats);
      growth += static_cast<int64_t>(written.compressed_size) -
                static_cast<int64_t>(entry.compressed_size);
    });
  });
  int found = 0;
  const double look = Seconds([&] {
    found = 0;
    each_entry([&](RawSource& source, const EntryData& entry, RawSink& sink) {
      SpliceEntry(name, source, entry, edits, sink, level);
    });
    FileSource file(old_path);
    for (const EntryData& entry : entries) {
      RangeSource source(file, entry.compressed_size);
      EditedContentReader reader(name, source, entry, {});
      if (Contains(reader, "<sheetProtection")) ++found;
    }
  });
  const double inflate = Seconds([&] {
    FileSource file(old_path);
    for (const EntryData& entry : entries) {
      RangeSource source(file, entry.compressed_size);
      if (entry.uncompressed_size <= kMaxWholeInflate) {
        std::string raw(entry.compressed_size, '\0');
        for (size_t done = 0; done < raw.size();) {
          const size_t got = source.Read(raw.data() + done, raw.size() - done);
          if (got == 0) throw std::runtime_error("short read");
          done += got;
        }
        InflateWhole(name, raw, entry);
      } else {
        EditedContentReader reader(name, source, entry, {});
        std::vector<char> buf(1 << 20);
        while (reader.Read(buf.data(), buf.size()) > 0) {
        }
      }
    }
  });
  std::printf("%d worksheets of %d rows: %.1f MB of XML, %.1f MB deflated\n", sheets, rows,
              xml / 1048576.0, raw / 1048576.0);
  std::printf("  copy     %8.3f s  %6.2fx\n", copy, 1.0);
  std::printf("  rewrite  %8.3f s  %6.2fx\n", rewrite, rewrite / copy);
  std::printf(
      "  splice   %8.3f s  %6.2fx  level %d; recompressed %.0f KB per worksheet, "
      "entries %+.0f bytes each\n",
      splice, splice / copy, level, stats.recompressed / 1024.0 / sheets,
      static_cast<double>(growth) / sheets);
  std::printf(
      "  look     %8.3f s  %6.2fx  (splice + inflate every worksheet to search its end%s)\n", look,
      look / copy, found == sheets ? "" : "; NOT FOUND");
  std::printf("  inflate  %8.3f s  %6.2fx  (every worksheet inflated once, nothing written)\n",
              inflate, inflate / copy);
  std::fflush(stdout);
  std::remove(old_path.c_str());
  std::remove(new_path.c_str());
}

}  // namespace
}  // namespace everysheet

int main(int argc, char** argv) {
  std::vector<std::pair<int, int>> workbooks;
  std::string dir = "/tmp";
  int level = everysheet::kDefaultDeflateLevel;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--workbook" && i + 2 < argc) {
      workbooks.emplace_back(std::stoi(argv[i + 1]), std::stoi(argv[i + 2]));
      i += 2;
    } else if (arg == "--level" && i + 1 < argc) {
      level = std::stoi(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: deflate_bench [--workbook SHEETS ROWS]... [--level N] [--dir DIR]\n");
      return 2;
    }
  }
  if (workbooks.empty()) workbooks = {{50, 2000}, {200, 5000}, {1, 190000}, {1, 1780000}};
  try {
    for (const auto& [sheets, rows] : workbooks) everysheet::Bench(dir, sheets, rows, level);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "deflate_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
