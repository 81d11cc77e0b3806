// MD5 (RFC 1321) and the file fingerprint used by downloads, uploads and photo sorting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Md5State {
 public:
  Md5State();
  void Update(const void* data, size_t size);
  // Finishes the state once; later calls return the same digest.
  std::array<uint8_t, 16> Digest();

 private:
  void Transform(const uint8_t* block);

  uint32_t state_[4];
  uint64_t bit_count_ = 0;
  uint8_t buffer_[64] = {};
  bool finished_ = false;
  std::array<uint8_t, 16> digest_{};
};

// The 32 lower-case hex digits of the digest; finishes the state.
std::string MD5HexDigest(Md5State& state);
std::string Md5Hex(std::string_view data);

// Fingerprint of a file: the whole file up to 51200 bytes, else its first and last 25600 bytes.
// A file that cannot be opened gives the fresh state (the digest of empty input).
Md5State MD5File(const std::string& path);
