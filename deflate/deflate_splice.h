// Rewriting a deflated zip entry by recompressing only the stretch around its edits.
//
// A deflate stream is a chain of blocks whose back-references reach at most 32 KiB back into
// the content. So for content that changes only in [a, b), the compressed bits of the blocks
// before the one holding a can be copied as they are, the content from that block to 32 KiB past
// b is compressed anew, and the bits from there on are copied again, without even being
// inflated: from the next block boundary, or, for the last stretch, from the first code 32 KiB
// past b, behind a copy of its block's header (the header's Huffman codes serve the rest of the
// block unchanged). Empty blocks pad the new stretch to the bit alignment of the old bits that
// follow, so those are copied byte for byte. Edits far apart (the two ends of a shared string
// table) get a stretch each, with the blocks between them copied. The new CRC-32 follows from
// the stored one and the lengths.
//
// The work is that of inflating and deflating about 32 KiB plus the part of its block before
// the first edit, and of copying the rest; memory is a few MiB whatever the entry's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deflate/byte_edit.h"
#include "deflate/recompress.h"

namespace everysheet {

// A stretch of new content that a reader can inflate on its own from bit |from_bit| of the new
// raw data, where the content is at |from|, up to |to|, with the CRC-32 |crc|.
struct SpliceCheck {
  uint64_t from = 0;
  uint64_t from_bit = 0;
  uint64_t to = 0;
  uint32_t crc = 0;
};

// What a splice did, in bytes, for tests and measurements.
struct SpliceStats {
  uint64_t inflated = 0;       // old content inflated (to find block boundaries or recompress)
  uint64_t recompressed = 0;   // old content that went through deflate again
  uint64_t copied_unread = 0;  // raw bytes copied without inflating them
  int stretches = 0;           // recompressed stretches
  int ended_inside_block = 0;  // stretches that ended at a code inside an old block
  // New content before this offset came out of bits the splice inflated or wrote anew; from it
  // on, the entry is the old entry's bits copied unread.
  uint64_t rewritten = 0;
  // The new bits begin at bit |check_from_bit| of the new raw data, with the new content at
  // |check_from|, and need nothing before them to inflate: the first recompressed stretch
  // starts afresh, at a block boundary, and everything before it is the old bits as they were.
  uint64_t check_from = 0;
  uint64_t check_from_bit = 0;
  // The new content from |check_from| up to |checked| has the CRC-32 |checked_crc|: the bytes
  // that came out of bits written anew and, past them, up to kSeamCheck bytes of the old bits
  // copied, so that reading them back shows the seams between the two are right.
  uint64_t checked = 0;
  uint32_t checked_crc = 0;
  // Where the splice went on from a start further on (SpliceStart), the stretches before it are
  // checked apart: each from its first new bits to past its seam, as the last one is.
  std::vector<SpliceCheck> earlier_checks;
};

// How much of the old bits copied after the new ones SpliceStats covers: once the 32 KiB that
// the old bits may refer back to have come out right, the rest decodes exactly as before.
inline constexpr uint64_t kSeamCheck = 40 * 1024;

// A place where a splice may go on inflating the old stream instead of inflating all before it,
// as an inflate made before found it: a block begins at bit |bit| of the old raw data, with the
// content at |offset|; |window| holds the (up to 32 KiB of) content before it, |crc| is the CRC-32
// of the content before it. The bits before it are copied unread.
struct SpliceStart {
  uint64_t bit = 0;
  uint64_t offset = 0;
  std::string window;
  uint32_t crc = 0;
};

// Same contract as RewriteEntry: writes the new raw data of the entry to |out| and returns its
// directory data; the new content is exactly what RewriteEntry would write (its compressed bits
// differ). Stored entries go through RewriteEntry. |level| is the level of the recompressed
// stretches: they are small, so level 1 costs a kilobyte or two per entry and saves most of the
// time. With |starts| (in the order of their offsets), the splice goes on from the last start at
// or before its next edit, whenever that lies ahead, copying the old bits before it unread.
//
// Damage found in the inflated part throws DamagedData as RewriteEntry does. The part copied
// without inflating is not checked: its bits, and their share of the stored CRC, go into the new
// entry as they were, so a reader finds damage there exactly as it would have in the old entry.
EntryData SpliceEntry(const std::string& name, RawSource& old_raw, const EntryData& old,
                      const ByteEdits& edits, RawSink& out, int level = kDefaultDeflateLevel,
                      SpliceStats* stats = nullptr, const std::vector<SpliceStart>& starts = {});

}  // namespace everysheet
