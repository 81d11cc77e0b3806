// Our BMP reader and the thumbnail encoder behind it, on any bytes.
#include <cstdlib>

#include "fuzz/thumb/fuzz_input.h"
#include "service/thumb/bmp_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LimitFuzzPictures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = SplitFuzzInput(data, size);
  auto thumb = BmpThumbnail(MemorySource(in.picture), in.width, in.height, {"/fuzz.bmp", 0});
  // A thumbnail is a whole JPEG.
  if (thumb && !IsWholeJpeg(*thumb)) std::abort();
  return 0;
}
