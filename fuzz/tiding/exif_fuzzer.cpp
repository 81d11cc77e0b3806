// libFuzzer target of the JPEG/EXIF reader: the input is read once as a whole JPEG file and once
// as an APP1 block.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "service/tiding/exif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ExifInfo info;
  if (size > 0) {
    if (FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb")) {
      LoadJpegMarkers(info, file);
      std::fclose(file);
    }
  }
  ExifInfo block;
  ParseExifBlock({data, size}, block);
  return 0;
}
