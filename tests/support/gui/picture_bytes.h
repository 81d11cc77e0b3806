// Picture files for the banner's stand-in hosts: encoded pictures, noise that does not compress
// (its file is about its pixels' size), and small files whose header claims a huge picture.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

inline QByteArray EncodedPicture(const QImage& image, const char* format) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return buffer.data();
}

inline QImage FilledPicture(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

inline QImage NoisePicture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  uint32_t state = 12345;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      state = state * 1664525u + 1013904223u;
      image.setPixel(x, y, state >> 8);
    }
  return image;
}

namespace picture_bytes_detail {

inline uint32_t Crc32(const QByteArray& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char byte : bytes) {
    crc ^= static_cast<uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void PutBigEndian(QByteArray& bytes, qsizetype at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes[at + i] = static_cast<char>((value >> (8 * (size - 1 - i))) & 0xFF);
}

inline void PutLittleEndian16(QByteArray& bytes, qsizetype at, int value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace picture_bytes_detail

// picture (a file of format "png", "jpeg" or "gif"; a GIF with a global colour table and one
// frame) with its header changed to claim width x height. "gif-frame": only the GIF's frame
// claims it, its screen stays the picture's own.
inline QByteArray ClaimingSize(QByteArray picture, const std::string& format, int width,
                               int height) {
  using namespace picture_bytes_detail;
  if (format == "gif" || format == "gif-frame") {
    const int table = 3 << ((static_cast<uint8_t>(picture[10]) & 7) + 1);
    const qsizetype frame = picture.indexOf(',', 13 + table) + 5;
    if (format == "gif") {
      PutLittleEndian16(picture, 6, width);
      PutLittleEndian16(picture, 8, height);
    }
    PutLittleEndian16(picture, frame, width);
    PutLittleEndian16(picture, frame + 2, height);
  } else if (format == "png") {
    // IHDR: length, type, width, height, ..., CRC of type and data.
    PutBigEndian(picture, 16, width, 4);
    PutBigEndian(picture, 20, height, 4);
    PutBigEndian(picture, 29, Crc32(picture.mid(12, 17)), 4);
  } else {
    const qsizetype sof = picture.indexOf("\xFF\xC0");
    PutBigEndian(picture, sof + 5, height, 2);
    PutBigEndian(picture, sof + 7, width, 2);
  }
  return picture;
}
