// Fixed blocks that long replies are written into and handed to a connection's output by
// reference. Blocks come back when the output has sent them and are used again, so a download
// does not allocate, free and fault in fresh memory for every refill.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kOutputBlockSize = 256 * 1024;

// A block of kOutputBlockSize bytes; nullptr when memory runs out. Any thread.
uint8_t* TakeOutputBlock();
// Gives a block back; a few are kept for reuse, the rest freed. Any thread.
void ReturnOutputBlock(uint8_t* block);

struct OutputBlockCounts {
  size_t in_use = 0;
  size_t kept = 0;
};
OutputBlockCounts CountOutputBlocks();
