#include "xlsx/package_writer.h"

#include <ctime>
#include <memory>

#include "deflate/deflate_splice.h"
#include "deflate/recompress.h"
#include "util/error.h"

namespace everysheet::xlsx {
namespace {

constexpr size_t kChunk = 64 * 1024;
// Entries at or beyond this size need the ZIP64 extension.
constexpr uint64_t kZip64Threshold = 0xFFFFFFFFull - (1u << 20);

// Extra fields without their ZIP64 block: minizip writes its own when the entry needs one.
std::string WithoutZip64(const std::string& extra) {
  std::string kept;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const auto id = static_cast<uint16_t>(static_cast<unsigned char>(extra[at]) |
                                          (static_cast<unsigned char>(extra[at + 1]) << 8));
    const size_t size = static_cast<unsigned char>(extra[at + 2]) |
                        (static_cast<unsigned char>(extra[at + 3]) << 8);
    if (at + 4 + size > extra.size()) break;  // a damaged tail is dropped
    if (id != 0x0001) kept.append(extra, at, 4 + size);
    at += 4 + size;
  }
  return kept;
}

zip_fileinfo FileInfoOf(const ZipEntry& entry) {
  zip_fileinfo info{};
  info.dosDate = entry.dos_date;
  if (entry.dos_date == 0) {
    // minizip takes a zero DOS date as "use tmz_date"; this tmz_date converts back to zero
    // (the month is stored as tm_mon + 1).
    info.tmz_date.tm_mon = static_cast<uInt>(-1);
  }
  info.internal_fa = entry.internal_attributes;
  info.external_fa = entry.external_attributes;
  return info;
}

class ZipRawSink final : public RawSink {
 public:
  ZipRawSink(zipFile zip, std::string name) : zip_(zip), name_(std::move(name)) {}
  void Write(const char* data, size_t n) override {
    while (n > 0) {
      const unsigned piece = static_cast<unsigned>(std::min<size_t>(n, kChunk));
      if (zipWriteInFileInZip(zip_, data, piece) != ZIP_OK) {
        throw Error("写入新的工作簿时出错（" + name_ + "）");
      }
      data += piece;
      n -= piece;
    }
  }

 private:
  zipFile zip_;
  std::string name_;
};

}  // namespace

PackageWriter::PackageWriter(ByteSink& sink) {
  functions_ = ZipWriteFunctions(sink);
  zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions_);
  if (zip_ == nullptr) throw Error("无法写入新的工作簿");
}

PackageWriter::~PackageWriter() {
  if (zip_ != nullptr) zipClose(zip_, nullptr);
}

void PackageWriter::Check(int status, const std::string& name) {
  if (status != ZIP_OK) throw Error("写入新的工作簿时出错（" + name + "）");
}

void PackageWriter::OpenRawEntry(ZipArchive& archive, const ZipEntry& entry, bool zip64) {
  const std::string local = WithoutZip64(archive.LocalExtraField(entry));
  const std::string central = WithoutZip64(entry.central_extra);
  const zip_fileinfo info = FileInfoOf(entry);
  Check(zipOpenNewFileInZip4_64(
            zip_, entry.name.c_str(), &info, local.empty() ? nullptr : local.data(),
            static_cast<uInt>(local.size()), central.empty() ? nullptr : central.data(),
            static_cast<uInt>(central.size()),
            entry.comment.empty() ? nullptr : entry.comment.c_str(), entry.data.method,
            Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
            entry.version_made_by, entry.flag & 0x0806, zip64 ? 1 : 0),
        entry.name);
}

void PackageWriter::CopyRaw(ZipArchive& archive, const ZipEntry& entry) {
  const bool zip64 = entry.data.compressed_size >= kZip64Threshold ||
                     entry.data.uncompressed_size >= kZip64Threshold;
  OpenRawEntry(archive, entry, zip64);
  std::unique_ptr<RawSource> raw = archive.OpenRaw(entry);
  ZipRawSink sink(zip_, entry.name);
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  uint64_t copied = 0;
  for (;;) {
    const size_t got = raw->Read(buffer.get(), kChunk);
    if (got == 0) break;
    sink.Write(buffer.get(), got);
    copied += got;
  }
  if (copied != entry.data.compressed_size) {
    throw Error("压缩包中的 '" + entry.name + "' 不完整");
  }
  Check(zipCloseFileInZipRaw64(zip_, entry.data.uncompressed_size, entry.data.crc), entry.name);
}

uint64_t PackageWriter::WriteEdited(ZipArchive& archive, const ZipEntry& entry,
                                    const ByteEdits& edits) {
  int64_t growth = 0;
  for (const ByteEdit& edit : edits) {
    growth += static_cast<int64_t>(edit.replacement.size()) - static_cast<int64_t>(edit.length);
  }
  const uint64_t new_size = entry.data.uncompressed_size + growth;
  const bool zip64 = new_size >= kZip64Threshold || entry.data.compressed_size >= kZip64Threshold;
  OpenRawEntry(archive, entry, zip64);
  std::unique_ptr<RawSource> raw = archive.OpenRaw(entry);
  ZipRawSink sink(zip_, entry.name);
  // The recompressed stretches are a few dozen KiB an entry: zlib's fastest level costs a
  // kilobyte or so of size there and saves most of the time.
  SpliceStats stats;
  const EntryData written = SpliceEntry(entry.name, *raw, entry.data, edits, sink, 1, &stats);
  Check(zipCloseFileInZipRaw64(zip_, written.uncompressed_size, written.crc), entry.name);
  return stats.rewritten;
}

void PackageWriter::WriteNew(const std::string& name, std::string_view content) {
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  Check(zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, kDefaultDeflateLevel, 0, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, 0),
        name);
  ZipRawSink sink(zip_, name);
  sink.Write(content.data(), content.size());
  Check(zipCloseFileInZip(zip_), name);
}

void PackageWriter::Close(const std::string& comment) {
  const int status = zipClose(zip_, comment.empty() ? nullptr : comment.c_str());
  zip_ = nullptr;
  if (status != ZIP_OK) throw Error("写入新的工作簿时出错");
}

}  // namespace everysheet::xlsx
