// Rewriting one zip entry's content through inflate and deflate, with byte edits applied on the
// way. This is the plain path of a save: it costs a full inflate and deflate of the entry, in
// bounded memory (fixed buffers, never the whole entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "deflate/byte_edit.h"

namespace everysheet {

// Where the raw (as stored in the zip, still compressed) bytes of an entry come from. Read puts
// up to n bytes into buf and returns how many; 0 means the end of the entry's data. It may throw
// Error when the underlying file fails.
class RawSink;
class RawSource {
 public:
  virtual ~RawSource() = default;
  virtual size_t Read(char* buf, size_t n) = 0;
  // Hands the next |n| raw bytes to |sink| without reading them, when both sides can (a range
  // of a file copied as such); returns false, having consumed nothing, when they cannot.
  virtual bool PassTo(RawSink& /*sink*/, uint64_t /*n*/) { return false; }
};

// Where the raw bytes of the new entry go. Write takes all n bytes or throws Error.
class RawSink {
 public:
  virtual ~RawSink() = default;
  virtual void Write(const char* data, size_t n) = 0;
};

// Compression methods of a zip entry that we read and write.
inline constexpr int kMethodStored = 0;
inline constexpr int kMethodDeflated = 8;

// zlib's default level, which is also what office applications typically write.
inline constexpr int kDefaultDeflateLevel = 6;

// What the zip directory says about an entry's data: the method, the CRC-32 and the length of
// the uncompressed content, and the length of the raw data.
struct EntryData {
  int method = kMethodDeflated;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;

  friend bool operator==(const EntryData&, const EntryData&) = default;
};

// Reads an entry's content as it is after |edits| (offsets against the old content; sorted and
// not overlapping, each within the declared uncompressed size, else std::invalid_argument).
// With no edits it is a plain inflating reader of the entry.
//
// The old data is checked while it streams: a damaged deflate stream, a CRC or a length that
// differs from |old|, or raw data that does not match compressed_size throw DamagedData
// ("压缩包中的 'NAME' 已损坏"); content that grows past the declared size (a zip bomb) throws
// DamagedData as soon as it does; zlib without memory throws OutOfMemory. |name| is the entry's
// name, for those messages. |raw| must outlive the reader.
class EditedContentReader {
 public:
  EditedContentReader(std::string name, RawSource& raw, const EntryData& old, ByteEdits edits);
  ~EditedContentReader();
  EditedContentReader(const EditedContentReader&) = delete;
  EditedContentReader& operator=(const EditedContentReader&) = delete;

  // Puts up to n bytes of the new content into buf and returns how many. Returns 0 only at the
  // end, and only once the whole old entry has been read and checked; every call before the end
  // returns at least one byte when n > 0.
  size_t Read(char* buf, size_t n);

 private:
  class OldContent;
  std::unique_ptr<OldContent> old_;
  ByteEdits edits_;
  size_t next_edit_ = 0;
  uint64_t old_position_ = 0;  // old content bytes consumed so far
  uint64_t skip_ = 0;          // old bytes still to drop for the edit being applied
  size_t replacement_position_ = 0;
  bool in_replacement_ = false;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_begin_ = 0;
  size_t buffer_end_ = 0;
  bool old_finished_ = false;
};

// Writes the new raw data of an entry whose old raw data is |old_raw| and whose content changes
// by |edits|, to |out|, and returns what the zip directory must say about it. A deflated entry
// is deflated anew (raw deflate, |level|); a stored entry stays stored. Throws what
// EditedContentReader throws, and whatever |out| throws; on a throw, |out| holds an unfinished
// entry that the caller must discard.
EntryData RewriteEntry(const std::string& name, RawSource& old_raw, const EntryData& old,
                       const ByteEdits& edits, RawSink& out, int level = kDefaultDeflateLevel);

// Throws std::invalid_argument unless |edits| are sorted, disjoint and within |old_size| bytes.
void CheckByteEdits(const ByteEdits& edits, uint64_t old_size);

// The messages for an entry whose data disagrees with the directory, and for one whose content
// grows past its declared size.
std::string DamagedEntryMessage(const std::string& name);
std::string OversizeEntryMessage(const std::string& name);

}  // namespace everysheet
