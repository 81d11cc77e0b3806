// The JPEG path of the thumbnails (scaled decoding, box filter, encoding) on any bytes: a
// corrupt picture must give no thumbnail, never a crash.
#include <cstdlib>

#include "fuzz/thumb/fuzz_input.h"
#include "service/thumb/jpeg_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LimitFuzzPictures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = SplitFuzzInput(data, size);
  auto thumb = JpegThumbnail(in.picture, in.width, in.height, {"/fuzz.jpg", 0});
  // A thumbnail is a whole JPEG.
  if (thumb && !IsWholeJpeg(*thumb)) std::abort();
  return 0;
}
