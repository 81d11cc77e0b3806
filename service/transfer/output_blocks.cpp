#include "service/transfer/output_blocks.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Enough for the outputs of a dozen busy links; more come and go through malloc.
constexpr size_t kKeptBlocks = 48;

struct BlockPool {
  BlockPool() { free_blocks.reserve(kKeptBlocks); }
  std::mutex mutex;
  std::vector<uint8_t*> free_blocks;
  size_t in_use = 0;
};

// Never destroyed: outputs may hand blocks back while the process exits.
BlockPool& Pool() {
  static BlockPool* pool = new BlockPool;
  return *pool;
}

}  // namespace

uint8_t* TakeOutputBlock() {
  BlockPool& pool = Pool();
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.free_blocks.empty()) {
      uint8_t* block = pool.free_blocks.back();
      pool.free_blocks.pop_back();
      ++pool.in_use;
      return block;
    }
  }
  auto* block = static_cast<uint8_t*>(std::malloc(kOutputBlockSize));
  if (!block) return nullptr;
  std::lock_guard lock(pool.mutex);
  ++pool.in_use;
  return block;
}

void ReturnOutputBlock(uint8_t* block) {
  if (!block) return;
  BlockPool& pool = Pool();
  {
    std::lock_guard lock(pool.mutex);
    --pool.in_use;
    if (pool.free_blocks.size() < kKeptBlocks) {
      pool.free_blocks.push_back(block);
      return;
    }
  }
  std::free(block);
}

OutputBlockCounts CountOutputBlocks() {
  BlockPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  return {pool.in_use, pool.free_blocks.size()};
}
