/*
 * Streams a zip entry's old content through a sorted list of byte edits and writes the result out
 * again, stored or deflated as before. Data is pulled: RewriteEntry asks EditedContentReader for
 * new content, which asks OldContent for old bytes, which reads and, if needed, inflates the raw
 * source. Damage is checked along the way, but the final size and CRC checks run only when the old
 * content is read to its end, so a consumer has to keep reading until it gets 0. By then output
 * has already gone to the sink, so an exception can leave a partial entry there.
 */
#include "deflate/recompress.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "deflate/crc32.h"
#include "deflate/zlib_stream.h"
#include "util/error.h"

namespace everysheet {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

std::string UnsupportedMethodMessage(const std::string& name, int method) {
  return "压缩包中的 '" + name + "' 使用了不支持的压缩方法（" + std::to_string(method) + "）";
}

}  // namespace

// Comparing the offset with old_size - length, after checking length against old_size, keeps the
// sum from overflowing. With old_size 10, an edit at 8 of length 2 passes, while one at 9 of
// length 2 fails since 9 > 8. Edits may touch, and insertions of length 0 may share an offset or
// sit at the very end.
void CheckByteEdits(const ByteEdits& edits, uint64_t old_size) {
  uint64_t end = 0;
  for (const ByteEdit& edit : edits) {
    if (edit.offset < end || edit.length > old_size || edit.offset > old_size - edit.length) {
      throw std::invalid_argument("byte edits must be sorted, disjoint and within the content");
    }
    end = edit.offset + edit.length;
  }
}

std::string DamagedEntryMessage(const std::string& name) {
  return "压缩包中的 '" + name + "' 已损坏";
}

std::string OversizeEntryMessage(const std::string& name) {
  return "压缩包中的 '" + name + "' 解压后超过了它声明的大小（文件已损坏或是恶意构造的）";
}

// The old content of the entry, inflated (or read as stored) and checked against the directory.
class EditedContentReader::OldContent {
 public:
  OldContent(std::string name, RawSource& raw, const EntryData& old)
      : name_(std::move(name)), raw_(raw), old_(old), input_(new char[kBufferSize]) {
    if (old.method == kMethodDeflated) {
      if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw OutOfMemory();
      inflating_ = true;
    } else if (old.method != kMethodStored) {
      throw DamagedData(UnsupportedMethodMessage(name_, old.method));
    }
  }
  ~OldContent() {
    if (inflating_) inflateEnd(&stream_);
  }
  OldContent(const OldContent&) = delete;
  OldContent& operator=(const OldContent&) = delete;

  // Fills buf with up to n (> 0) old bytes; returns 0 at the end, after the checks.
  size_t Read(char* buf, size_t n) {
    if (finished_) return 0;
    // Never produce more than one byte past the declared size: that byte proves the oversize.
    const uint64_t left = old_.uncompressed_size - produced_;
    // The subtraction above can't wrap, because a call that passes the declared size throws. With
    // 100 bytes declared and 100 produced, left is 0 and n becomes 1, so a further byte is still
    // noticed.
    if (left < n) n = static_cast<size_t>(left) + 1;
    const size_t got = inflating_ ? Inflate(buf, n) : ReadStored(buf, n);
    produced_ += got;
    if (produced_ > old_.uncompressed_size) throw DamagedData(OversizeEntryMessage(name_));
    crc_ = Crc32(crc_, buf, got);
    if (got == 0) {
      finished_ = true;
      // Raw data that falls short of its declared size is caught here; an excess has already
      // thrown in ReadRaw.
      if (produced_ != old_.uncompressed_size || crc_ != old_.crc ||
          raw_read_ != old_.compressed_size) {
        throw DamagedData(DamagedEntryMessage(name_));
      }
    }
    return got;
  }

 private:
  size_t ReadRaw(char* buf, size_t n) {
    if (raw_ended_) return 0;
    const size_t got = raw_.Read(buf, n);
    if (got == 0) raw_ended_ = true;
    raw_read_ += got;
    if (raw_read_ > old_.compressed_size) throw DamagedData(DamagedEntryMessage(name_));
    return got;
  }

  size_t ReadStored(char* buf, size_t n) {
    size_t got = 0;
    // The source may return fewer bytes than asked, so this loops until the buffer is full or the
    // raw data ends.
    while (got < n) {
      const size_t part = ReadRaw(buf + got, n - got);
      if (part == 0) break;
      got += part;
    }
    return got;
  }

  // Returns at least one byte unless the stream has ended, since Read takes 0 as the end of the
  // content.
  size_t Inflate(char* buf, size_t n) {
    if (stream_ended_) {
      // Raw data after the end of the deflate stream means the entry is not what it claims.
      char probe;
      if (stream_.avail_in > 0 || ReadRaw(&probe, 1) > 0)
        throw DamagedData(DamagedEntryMessage(name_));
      return 0;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(buf);
    stream_.avail_out = static_cast<uInt>(n);
    // A pass may consume input and yield nothing, as with a block header, so it repeats until some
    // output appears.
    while (stream_.avail_out == n) {
      if (stream_.avail_in == 0 && !raw_ended_) {
        const size_t got = ReadRaw(input_.get(), kBufferSize);
        stream_.next_in = reinterpret_cast<Bytef*>(input_.get());
        stream_.avail_in = static_cast<uInt>(got);
      }
      // With the raw data all read, inflate may still hold the last bits of the stream.
      const int ret = inflate(&stream_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        stream_ended_ = true;
        break;
      }
      if (ret == Z_MEM_ERROR) throw OutOfMemory();
      if (ret == Z_BUF_ERROR && raw_ended_)
        throw DamagedData(DamagedEntryMessage(name_));  // cut short
      // Z_BUF_ERROR only means no progress was possible; while raw data remains, the next pass
      // refills the input.
      if (ret != Z_OK && ret != Z_BUF_ERROR) throw DamagedData(DamagedEntryMessage(name_));
    }
    const size_t got = n - stream_.avail_out;
    if (got == 0) return Inflate(buf, n);  // the stream ended exactly here: run the end checks
    return got;
  }

  std::string name_;
  RawSource& raw_;
  EntryData old_;
  std::unique_ptr<char[]> input_;
  z_stream stream_{};
  bool inflating_ = false;
  bool stream_ended_ = false;
  bool raw_ended_ = false;
  bool finished_ = false;
  uint64_t raw_read_ = 0;
  uint64_t produced_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
};

EditedContentReader::EditedContentReader(std::string name, RawSource& raw, const EntryData& old,
                                         ByteEdits edits)
    : edits_(std::move(edits)), buffer_(new char[kBufferSize]) {
  CheckByteEdits(edits_, old.uncompressed_size);
  old_ = std::make_unique<OldContent>(std::move(name), raw, old);
}

EditedContentReader::~EditedContentReader() = default;

// Fills the buffer completely unless the content ends, carrying its position in the edits across
// calls. For old content "abcdef" and an edit at 2 of length 3 with replacement "XY", it copies
// "ab", emits "XY", skips "cde" and copies "f", giving "abXYf".
size_t EditedContentReader::Read(char* buf, size_t n) {
  size_t filled = 0;
  while (filled < n) {
    if (in_replacement_) {
      const std::string& replacement = edits_[next_edit_].replacement;
      const size_t part = std::min(n - filled, replacement.size() - replacement_position_);
      std::memcpy(buf + filled, replacement.data() + replacement_position_, part);
      filled += part;
      replacement_position_ += part;
      // An empty replacement gets here at once with part 0, so a pure deletion goes straight to
      // skipping.
      if (replacement_position_ == replacement.size()) {
        in_replacement_ = false;
        skip_ = edits_[next_edit_].length;
        ++next_edit_;
      }
      continue;
    }
    // Tested before more old content is read, so an insertion at the very end is emitted before
    // the end is seen. Insertions at the same offset come out in list order.
    if (skip_ == 0 && next_edit_ < edits_.size() && edits_[next_edit_].offset == old_position_) {
      in_replacement_ = true;
      replacement_position_ = 0;
      continue;
    }
    if (buffer_begin_ == buffer_end_) {
      if (old_finished_) break;
      buffer_begin_ = 0;
      buffer_end_ = old_->Read(buffer_.get(), kBufferSize);
      if (buffer_end_ == 0) {
        old_finished_ = true;
        // An edit past the end cannot happen: the content's length was checked against the
        // declared size that bounds every edit.
        break;
      }
    }
    uint64_t part = buffer_end_ - buffer_begin_;
    // Skipped bytes are still read through OldContent, because its CRC covers the whole old
    // content.
    if (skip_ > 0) {
      part = std::min(part, skip_);
      skip_ -= part;
    } else {
      part = std::min<uint64_t>(part, n - filled);
      // Stops the copy exactly at the next edit, so the equality test above can't be jumped over.
      if (next_edit_ < edits_.size())
        part = std::min(part, edits_[next_edit_].offset - old_position_);
      std::memcpy(buf + filled, buffer_.get() + buffer_begin_, part);
      filled += part;
    }
    buffer_begin_ += part;
    old_position_ += part;
  }
  return filled;
}

EntryData RewriteEntry(const std::string& name, RawSource& old_raw, const EntryData& old,
                       const ByteEdits& edits, RawSink& out, int level) {
  EditedContentReader reader(name, old_raw, old, edits);
  std::unique_ptr<char[]> content(new char[kBufferSize]);
  EntryData result;
  result.method = old.method;
  uLong crc = crc32(0, nullptr, 0);
  if (old.method == kMethodStored) {
    while (const size_t got = reader.Read(content.get(), kBufferSize)) {
      crc = Crc32(crc, content.get(), got);
      out.Write(content.get(), got);
      result.uncompressed_size += got;
    }
    result.compressed_size = result.uncompressed_size;
  } else {
    RawDeflater deflater(level);
    while (const size_t got = reader.Read(content.get(), kBufferSize)) {
      crc = Crc32(crc, content.get(), got);
      result.uncompressed_size += got;
      result.compressed_size += deflater.Put(content.get(), got, Z_NO_FLUSH, out);
    }
    // Z_FINISH writes out what deflate still holds and ends the stream, even when the new content
    // is empty.
    result.compressed_size += deflater.Put(nullptr, 0, Z_FINISH, out);
  }
  result.crc = static_cast<uint32_t>(crc);
  return result;
}

}  // namespace everysheet
