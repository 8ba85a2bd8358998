// Writing the new package with minizip: untouched entries are copied raw (their compressed
// bytes, CRC, names, dates, attributes and extra fields as they were), changed entries are
// rewritten with their byte edits, new parts are added at the end.
#pragma once

#include <minizip/zip.h>

#include <string>
#include <string_view>

#include "deflate/byte_edit.h"
#include "xlsx/byte_io.h"
#include "xlsx/zip_archive.h"

namespace everysheet::xlsx {

class PackageWriter {
 public:
  // Every failure throws everysheet::Error; a writer destroyed before Close() leaves an
  // unfinished package in |sink| that the caller discards.
  explicit PackageWriter(ByteSink& sink);
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  void CopyRaw(ZipArchive& archive, const ZipEntry& entry);
  // The one place where a changed entry's new data is made. Returns how much of the new
  // content came from bits written anew (or inflated on the way); the rest of the entry is the
  // old entry's bits, copied.
  uint64_t WriteEdited(ZipArchive& archive, const ZipEntry& entry, const ByteEdits& edits);
  void WriteNew(const std::string& name, std::string_view content);
  void Close(const std::string& comment);

 private:
  void Check(int status, const std::string& name);
  // Starts a raw entry with |entry|'s name, dates, attributes, extra fields and method.
  void OpenRawEntry(ZipArchive& archive, const ZipEntry& entry, bool zip64);

  zlib_filefunc64_def functions_;
  zipFile zip_ = nullptr;
};

}  // namespace everysheet::xlsx
