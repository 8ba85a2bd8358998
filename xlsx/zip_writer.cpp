/*
 * Writes a zip package to a ByteSink that accepts writes at given positions. For each entry, Begin
 * leaves a gap for the local header and returns a sink for the raw data, and End fills the gap
 * once sizes and checksum are known. Close comes once, after the last End, and writes the
 * directory and end records from the list that End has built up. Throughout, position_ is where
 * the next entry or the directory starts.
 */
#include "xlsx/zip_writer.h"

#include <algorithm>
#include <cstring>

#include "util/error.h"

namespace everysheet::xlsx {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kZip64FieldId = 0x0001;
constexpr uint64_t kMax16 = 0xFFFF;
// The largest value of a 32-bit field is also the marker for "see the ZIP64 field", so real values
// must stay below it, which is why the tests use >=.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr size_t kBuffer = 256 * 1024;

// Writes the low byte first, as zip requires: 0x1234 becomes 34 12. Higher bits are dropped, so
// callers must check or clamp a value that may not fit.
void Put16(std::string& out, uint64_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void Put32(std::string& out, uint64_t value) {
  Put16(out, value & 0xffff);
  Put16(out, (value >> 16) & 0xffff);
}

void Put64(std::string& out, uint64_t value) {
  Put32(out, value & 0xffffffff);
  Put32(out, value >> 32);
}

std::string WriteError() { return "写入新的工作簿时出错"; }

// Lengths of names, comments and extra fields have 16 bits in zip headers: 65,535 passes, 65,536
// throws.
void CheckLength(size_t length, const std::string& name) {
  if (length > kMax16) throw Error(WriteError() + "（" + name + "）");
}

}  // namespace

// Walks the fields, each a 2-byte id, a 2-byte size and the data, and copies those with other ids.
// A field that runs past the end stops the walk and is dropped with what follows. Begin needs this
// because the writer adds its own ZIP64 field with the new sizes.
std::string WithoutZip64Field(const std::string& extra) {
  std::string kept;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const auto id = static_cast<uint16_t>(static_cast<unsigned char>(extra[at]) |
                                          (static_cast<unsigned char>(extra[at + 1]) << 8));
    const size_t size = static_cast<unsigned char>(extra[at + 2]) |
                        (static_cast<unsigned char>(extra[at + 3]) << 8);
    if (at + 4 + size > extra.size()) break;
    if (id != kZip64FieldId) kept.append(extra, at, 4 + size);
    at += 4 + size;
  }
  return kept;
}

// An entry's raw data: small writes gather in a buffer, ranges of a source go to the sink as
// such.
class ZipWriter::DataSink final : public RangeSink {
 public:
  DataSink(ByteSink& sink, uint64_t position)
      : sink_(sink), position_(position), buffer_(new char[kBuffer]) {}

  void Write(const char* data, size_t n) override {
    while (n > 0) {
      // A full buffer is emptied only when more data comes: 300 KiB fills 256 KiB, flushes, and
      // leaves 44 KiB for a later Flush.
      if (used_ == kBuffer) Flush();
      const size_t part = std::min(n, kBuffer - used_);
      std::memcpy(buffer_.get() + used_, data, part);
      used_ += part;
      data += part;
      n -= part;
      length_ += part;
    }
  }
  void CopyRange(ByteSource& from, uint64_t offset, uint64_t n) override {
    // Buffered bytes belong before the range, and position_ is right for the copy only after they
    // are written.
    Flush();
    sink_.CopyRange(from, offset, position_, n);
    position_ += n;
    length_ += n;
  }
  void Flush() {
    if (used_ == 0) return;
    sink_.WriteAt(position_, buffer_.get(), used_);
    position_ += used_;
    used_ = 0;
  }
  uint64_t length() const { return length_; }

 private:
  ByteSink& sink_;
  uint64_t position_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  // Counts bytes as they are accepted, buffered ones included, so that End can compare the total
  // with the compressed size.
  uint64_t length_ = 0;
};

ZipWriter::ZipWriter(ByteSink& sink) : sink_(sink) {}

ZipWriter::~ZipWriter() = default;

RangeSink& ZipWriter::Begin(ZipEntryHeader header, bool zip64) {
  if (open_) throw std::logic_error("ZipWriter::Begin: an entry is open");
  sink_.Settled(position_);  // the entries before are whole, their headers included
  // Bit 3 says that sizes and checksum follow the data; End puts them in the local header instead.
  header.flag &= static_cast<uint16_t>(~0x0008);
  header.local_extra = WithoutZip64Field(header.local_extra);
  header.central_extra = WithoutZip64Field(header.central_extra);
  CheckLength(header.name.size(), header.name);
  // The 20 bytes are the ZIP64 field: 4 for id and size, and 8 for each of two sizes.
  CheckLength(header.local_extra.size() + (zip64 ? 20 : 0), header.name);
  CheckLength(header.comment.size(), header.name);
  current_ = Written{std::move(header), EntryData{}, position_};
  current_zip64_ = zip64;
  open_ = true;
  // This must equal the length of the header that End builds, or header and data would overlap or
  // leave a gap. A 19-byte name without extra field gives 49, or 69 with ZIP64.
  const uint64_t header_length =
      30 + current_.header.name.size() + current_.header.local_extra.size() + (zip64 ? 20 : 0);
  data_ = std::make_unique<DataSink>(sink_, position_ + header_length);
  return *data_;
}

void ZipWriter::End(const EntryData& data) {
  if (!open_) throw std::logic_error("ZipWriter::End: no entry is open");
  data_->Flush();
  if (data_->length() != data.compressed_size) throw Error(WriteError());
  const ZipEntryHeader& h = current_.header;
  const bool zip64 = current_zip64_;
  // Begin reserved no room for a ZIP64 field, so sizes that turn out to need one cannot be written
  // any more.
  if (!zip64 && (data.compressed_size >= kMax32 || data.uncompressed_size >= kMax32)) {
    throw Error(WriteError() + "（" + h.name + "）");
  }
  std::string local;
  Put32(local, kLocalSignature);
  Put16(local, zip64 ? kVersionZip64 : kVersionDefault);
  Put16(local, h.flag);
  Put16(local, static_cast<uint16_t>(data.method));
  Put32(local, h.dos_date);
  Put32(local, data.crc);
  Put32(local, zip64 ? kMax32 : data.compressed_size);
  Put32(local, zip64 ? kMax32 : data.uncompressed_size);
  Put16(local, h.name.size());
  Put16(local, h.local_extra.size() + (zip64 ? 20 : 0));
  local += h.name;
  if (zip64) {
    Put16(local, kZip64FieldId);
    Put16(local, 16);
    // The uncompressed size comes first here, the reverse of the fixed fields above.
    Put64(local, data.uncompressed_size);
    Put64(local, data.compressed_size);
  }
  local += h.local_extra;
  // The header goes in behind data that is already written, so the sink must accept a write at an
  // earlier position.
  sink_.WriteAt(current_.offset, local.data(), local.size());
  position_ = current_.offset + local.size() + data.compressed_size;
  current_.data = data;
  std::string().swap(current_.header.local_extra);  // the directory does not need it
  written_.push_back(std::move(current_));
  data_.reset();
  open_ = false;
}

void ZipWriter::Close(const std::string& comment) {
  if (open_) throw std::logic_error("ZipWriter::Close: an entry is open");
  CheckLength(comment.size(), "");
  sink_.Settled(position_);
  const uint64_t directory_offset = position_;
  std::string directory;
  for (const Written& w : written_) {
    const ZipEntryHeader& h = w.header;
    std::string zip64;
    // Only values that do not fit are added, in this fixed order. A small entry at offset 5 GiB
    // gets an 8-byte field with just the offset, and std::min below leaves 0xFFFFFFFF in its
    // 32-bit place.
    if (w.data.uncompressed_size >= kMax32) Put64(zip64, w.data.uncompressed_size);
    if (w.data.compressed_size >= kMax32) Put64(zip64, w.data.compressed_size);
    if (w.offset >= kMax32) Put64(zip64, w.offset);
    std::string extra;
    if (!zip64.empty()) {
      Put16(extra, kZip64FieldId);
      Put16(extra, zip64.size());
      extra += zip64;
    }
    extra += h.central_extra;
    CheckLength(extra.size(), h.name);
    Put32(directory, kCentralSignature);
    Put16(directory, h.version_made_by);
    Put16(directory, zip64.empty() ? kVersionDefault : kVersionZip64);
    Put16(directory, h.flag);
    Put16(directory, static_cast<uint16_t>(w.data.method));
    Put32(directory, h.dos_date);
    Put32(directory, w.data.crc);
    Put32(directory, std::min(w.data.compressed_size, kMax32));
    Put32(directory, std::min(w.data.uncompressed_size, kMax32));
    Put16(directory, h.name.size());
    Put16(directory, extra.size());
    Put16(directory, h.comment.size());
    Put16(directory, 0);  // disk number
    Put16(directory, h.internal_attributes);
    Put32(directory, h.external_attributes);
    Put32(directory, std::min(w.offset, kMax32));
    directory += h.name;
    directory += extra;
    directory += h.comment;
    // Writing the directory in parts keeps memory bounded for packages with many entries;
    // directory_offset still holds its start.
    if (directory.size() >= kBuffer) {
      sink_.WriteAt(position_, directory.data(), directory.size());
      position_ += directory.size();
      directory.clear();
    }
  }
  const uint64_t count = written_.size();
  // The part already written plus the part still in memory.
  const uint64_t directory_size = position_ - directory_offset + directory.size();
  std::string end = std::move(directory);
  // The ZIP64 end record and its locator go between the directory and the ordinary end record,
  // which is written in either case with its values clamped to the markers.
  if (count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32) {
    const uint64_t record_offset = directory_offset + directory_size;
    Put32(end, kZip64EndSignature);
    Put64(end, 44);  // the size of the rest of this record
    Put16(end, kVersionZip64);
    Put16(end, kVersionZip64);
    Put32(end, 0);  // this disk
    Put32(end, 0);  // the disk where the directory starts
    Put64(end, count);
    Put64(end, count);
    Put64(end, directory_size);
    Put64(end, directory_offset);
    Put32(end, kZip64LocatorSignature);
    Put32(end, 0);
    Put64(end, record_offset);
    Put32(end, 1);  // disks in all
  }
  Put32(end, kEndSignature);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, std::min(count, kMax16));
  Put16(end, std::min(count, kMax16));
  Put32(end, std::min(directory_size, kMax32));
  Put32(end, std::min(directory_offset, kMax32));
  Put16(end, comment.size());
  end += comment;
  sink_.WriteAt(position_, end.data(), end.size());
  position_ += end.size();
}

}  // namespace everysheet::xlsx
