/*
 * Computes MD5 incrementally and builds hex digests and file fingerprints on it. Update feeds full
 * 64-byte blocks to Transform and keeps the rest in the buffer; Digest pads through the same
 * Update, stores the result and closes the state. After that, further data is ignored.
 */
#include "common/md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must lie in 1 to 31, since a shift by 32 is undefined; the table's values run from 4 to 23.
uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

Md5State::Md5State() : state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476} {}

void Md5State::Transform(const uint8_t* block) {
  uint32_t m[16];
  // Words are assembled byte by byte as little-endian, so the result depends on neither the host's
  // byte order nor the block's alignment.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{block[i * 4]} | uint32_t{block[i * 4 + 1]} << 8 |
           uint32_t{block[i * 4 + 2]} << 16 | uint32_t{block[i * 4 + 3]} << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each group of 16 steps has its own mixing function and uses every message word once in its
    // own order. Step 17, for example, takes word (5 * 17 + 1) % 16 = 6.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5State::Update(const void* data, size_t size) {
  if (finished_) return;
  auto* p = static_cast<const uint8_t*>(data);
  // Bytes waiting in the buffer, derived from the total: after 100 bytes one block is done and 36
  // wait.
  size_t used = (bit_count_ / 8) % 64;
  bit_count_ += uint64_t{size} * 8;
  if (used) {
    size_t take = std::min(size, 64 - used);
    std::memcpy(buffer_ + used, p, take);
    p += take;
    size -= take;
    // The block is still incomplete. Going on would reach the final copy, which writes at the
    // buffer's start, over the waiting bytes.
    if (used + take < 64) return;
    Transform(buffer_);
  }
  for (; size >= 64; p += 64, size -= 64) Transform(p);
  std::memcpy(buffer_, p, size);
}

std::array<uint8_t, 16> Md5State::Digest() {
  if (!finished_) {
    uint8_t length[8];
    // The length is saved before padding, because the Update calls below raise bit_count_ as well.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bit_count_ >> (8 * i));
    size_t used = (bit_count_ / 8) % 64;
    static const uint8_t kPad[64] = {0x80};
    // Pads to 56 bytes within a block, leaving room for the 8 length bytes. With 3 bytes waiting
    // it adds 53; with 56 waiting it adds 64 and so runs into another block.
    Update(kPad, used < 56 ? 56 - used : 120 - used);
    Update(length, 8);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) digest_[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
    // Set only now, as Update would otherwise drop the padding and the length.
    finished_ = true;
  }
  return digest_;
}

std::string MD5HexDigest(Md5State& state) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : state.Digest()) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string Md5Hex(std::string_view data) {
  Md5State state;
  state.Update(data.data(), data.size());
  return MD5HexDigest(state);
}

Md5State MD5File(const std::string& path) {
  constexpr long kWhole = 51200, kPart = 25600;
  Md5State state;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return state;
  if (fseeko(file.get(), 0, SEEK_END) != 0) return state;
  off_t size = ftello(file.get());
  // A file of 51200 bytes is read whole; one of 51201 leaves out its middle byte. The size is not
  // hashed, so long files that differ only in the middle share a fingerprint.
  if (size > kWhole) {
    uint8_t sample[kWhole];
    // The state is fed only after both halves were read in full; a failed seek or short read
    // leaves it fresh, as for a file that cannot be opened.
    if (fseeko(file.get(), 0, SEEK_SET) == 0 &&
        std::fread(sample, 1, kPart, file.get()) == static_cast<size_t>(kPart) &&
        fseeko(file.get(), size - kPart, SEEK_SET) == 0 &&
        std::fread(sample + kPart, 1, kPart, file.get()) == static_cast<size_t>(kPart))
      state.Update(sample, kWhole);
    return state;
  }
  std::rewind(file.get());
  uint8_t block[1024];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) state.Update(block, n);
  return state;
}
