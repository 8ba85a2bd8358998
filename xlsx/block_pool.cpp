#include "xlsx/block_pool.h"

#include <algorithm>

namespace everysheet::xlsx {

BlockPool::Block BlockPool::Take(size_t size) {
  // Worksheets of one workbook are often of about one size: a little room over makes a block
  // fit the next ones too.
  const size_t capacity = std::max<size_t>(size + size / 16, 64u << 10);
  std::vector<Block> freed;  // freed outside the lock
  {
    const std::lock_guard lock(mutex_);
    // The block given back last that fits well is likely still in the cache; else the
    // smallest that fits.
    auto best = kept_.end();
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->capacity >= size && it->capacity <= capacity) {
        best = std::prev(it.base());
        break;
      }
    }
    for (auto it = kept_.begin(); best == kept_.end() && it != kept_.end(); ++it) {
      if (it->capacity >= size && (best == kept_.end() || it->capacity < best->capacity)) {
        best = it;
      }
    }
    if (best != kept_.end()) {
      Block block = std::move(*best);
      kept_.erase(best);
      return block;
    }
    while (!kept_.empty() && allocated_ + capacity > limit_) {
      allocated_ -= kept_.back().capacity;
      freed.push_back(std::move(kept_.back()));
      kept_.pop_back();
    }
    allocated_ += capacity;
  }
  try {
    return {std::unique_ptr<char[]>(new char[capacity]), capacity};
  } catch (...) {
    const std::lock_guard lock(mutex_);
    allocated_ -= capacity;
    throw;
  }
}

void BlockPool::Give(Block block) {
  if (!block.bytes) return;
  const std::lock_guard lock(mutex_);
  if (allocated_ > limit_) {
    allocated_ -= block.capacity;
    return;  // |block| is freed on the way out, after the lock
  }
  kept_.push_back(std::move(block));
}

}  // namespace everysheet::xlsx
