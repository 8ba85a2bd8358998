// The last bytes of a deflate stream's content, from the last few KiB of its compressed data.
//
// A reader that needs only what ends a worksheet (what follows </sheetData>) should not have to
// inflate the whole part. The stream's blocks are self-contained apart from back-references
// reaching at most 32 KiB back into the content, so inflating from a block near the end, with
// a history of unknown bytes, gives the content of that block and of the blocks after it; a
// byte copied from before that block comes out as kUnknownTailByte. Block boundaries are not
// marked in the stream, so they are found by trying bit positions, from the end backwards,
// that look like the header of a dynamic Huffman or a stored block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace everysheet {

// A byte of the tail whose value comes from content before the block the tail starts with (a
// back-reference reaching before it, directly or through other such bytes). 0xFF never occurs
// in UTF-8 text, so in the XML parts of a package it stands out.
inline constexpr unsigned char kUnknownTailByte = 0xFF;

struct DeflateTail {
  std::string content;     // the last content bytes of the stream, kUnknownTailByte where unknown
  uint64_t start_bit = 0;  // where the block it was inflated from begins, in bits into |raw_end|
};

// |raw_end| is the last bytes of a raw deflate stream (the end of a zip entry's data, at most a
// few hundred KiB). Looks backwards from its end for a block header (dynamic Huffman, or stored)
// from which the stream inflates without error to exactly its end, and inflates it from there
// with an unknown 32 KiB history. Keeps at most |keep| trailing bytes of content.
//
// Returns the start nearest to the end whose content ends in at least |want| known bytes (none
// of them kUnknownTailByte); with the default, simply the nearest start. A start further back
// gives more content and never more unknown bytes, which helps when the last block is short.
// But a byte that is a copy of a copy of ... stays unknown from every start after the literal
// its chain begins with: in the regular XML of a worksheet that is most of the markup (of the
// last 400 bytes of a 640 KB worksheet, only the numbers and the names after
// </sheetData> come out known). When no start gives |want| known bytes (|want| > |keep| never
// does), returns the one found whose known end is longest, the nearest among equals.
//
// Returns nullopt when no start is found: a stream that ends in fixed Huffman blocks all the way
// back to the start of |raw_end|, one cut short or followed by other bytes, or no deflate at
// all; also one that ends in a fixed block and pads its last byte with one bits (zlib and the
// writers in the corpus pad with zeros). The search is bounded whatever the bytes, and ends with
// what it has found when it reaches a bound: 64 complete inflations, 64 MiB of inflated content in
// all, 32768 headers tried.
//
// A start whose block is not the stream's last is taken only when the next start back agrees
// with it wherever both know the content: a bogus header's bogus block can end exactly where a
// real block begins and so reach the end as well, with garbage first. So a |raw_end| that
// begins just before the start of such a block gives nullopt. Stored blocks are the exception
// this cannot cover: their data is the content as it stands, which can itself hold a chain of
// bogus blocks that agree with each other and reach the end. That takes content made for the
// purpose: UTF-8 text can hardly form a stored block's LEN and NLEN, and zlib stores only what
// does not compress.
//
// A stored block's header bits are followed by padding to the next byte, which inflate ignores,
// so its start_bit may lie a few bits after the header's true start; the content is the same.
//
// Throws Error only when zlib cannot get its memory.
std::optional<DeflateTail> FindDeflateTail(std::string_view raw_end, size_t keep = 1 << 20,
                                           size_t want = 0);

}  // namespace everysheet
