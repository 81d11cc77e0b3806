// Every timer and size limit of the phone transfers, in one place so tests can shorten them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

struct TransferTimes {
  // A stop request looks this many times, one step apart, whether a relay sender took it.
  std::chrono::milliseconds stop_poll_step{10};
  int stop_poll_tries = 10;
  // A long reply on a local connection is refilled whenever less than low_water bytes wait in
  // the connection's output, up to high_water; so a 1 GiB download holds about 1 MiB.
  size_t stream_low_water = 256 * 1024;
  size_t stream_high_water = 1024 * 1024;
  // Replies that may wait behind a running stream before the link's reader waits too (the
  // waiting replies' bytes are held to stream_high_water as well).
  size_t held_replies = 256;
  // Pictures with more pixels than this get no thumbnail: a small file must not make the
  // service decode a huge picture.
  uint64_t thumb_max_pixels = 100'000'000;
  // What one thumbnail may cost, so that no picture can make the service grow by more than
  // 64 MiB or hold a worker for long: the decoder's own memory (a progressive or multi-scan
  // picture keeps every coefficient, 2 bytes per sample: a 12-megapixel 4:2:0 photo needs 36 MB,
  // larger ones are refused), the rows of a BMP picture, the scans read (ordinary progressive
  // pictures have about ten), and the encoded thumbnail.
  size_t thumb_decode_memory = 40u << 20;
  int thumb_max_scans = 100;
  size_t thumb_max_bytes = 8u << 20;
  // Thumbnails are made by this many workers of their own, never on a link's thread.
  unsigned thumb_workers = 2;
};

inline TransferTimes g_TransferTimes;
