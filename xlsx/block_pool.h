// Memory blocks kept for reuse by the entries inflated whole one after another: fresh memory
// for each costs the system's clearing of its pages, and giving it back costs as much again,
// which for worksheet after worksheet is a good part of inflating them. Any thread may take and
// give blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace everysheet::xlsx {

class BlockPool {
 public:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
  };

  // Blocks given back are kept while the blocks taken and kept come to at most |limit| bytes.
  explicit BlockPool(uint64_t limit) : limit_(limit) {}
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of at least |size| bytes: the smallest one kept that is large enough, else a new
  // one, for which kept blocks too small go first when the limit needs their room (throws
  // std::bad_alloc).
  Block Take(size_t size);
  // Keeps |block| for another Take, or frees it when blocks beyond the limit are out.
  void Give(Block block);

 private:
  const uint64_t limit_;
  std::mutex mutex_;
  std::vector<Block> kept_;
  uint64_t allocated_ = 0;  // the blocks taken and the blocks kept
};

}  // namespace everysheet::xlsx
