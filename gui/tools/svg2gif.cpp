// Build tool: renders an SVG to a GIF picture (Qt reads GIF but cannot write it).
//   vardel_svg2gif SVG WIDTH HEIGHT OUT.gif
// The picture is reduced to at most 256 colours and written as one LZW-coded GIF89a image.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

// Packs codes of varying width into bytes, lowest bit first, the order GIF expects. Put(4, 3) then
// Put(1, 3) leaves 12 (binary 001100) in accumulator_ with count_ at 6; no byte is emitted until
// eight bits are there.
class BitWriter {
 public:
  void Put(int code, int bits) {
    // Fewer than 8 bits remain between calls, so a 12-bit code needs at most 19 here. A code wider
    // than bits would spill into the next one.
    accumulator_ |= static_cast<unsigned long>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<char>(accumulator_ & 0xFF));
      accumulator_ >>= 8;
      count_ -= 8;
    }
  }
  QByteArray Finish() {
    if (count_ > 0) bytes_.push_back(static_cast<char>(accumulator_ & 0xFF));
    return bytes_;
  }

 private:
  unsigned long accumulator_ = 0;
  int count_ = 0;
  QByteArray bytes_;
};

// Every pixel must be below clear, because clear and the numbers above it are codes. With
// min_code_size 2, the pixels 1 1 1 give the codes 4 (clear), 1, 6 (the new string "1 1") and 5
// (end).
QByteArray Lzw(const QImage& image, int min_code_size) {
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  // Entry prefix * 256 + k holds the code of the string prefix followed by pixel k, or -1. Codes
  // have at most 12 bits, hence 4096 rows.
  std::vector<int> table(4096 * 256);
  int next = 0;
  int code_size = 0;
  BitWriter out;
  auto reset = [&] {
    std::fill(table.begin(), table.end(), -1);
    next = end + 1;
    code_size = min_code_size + 1;
  };
  reset();
  out.Put(clear, code_size);
  int prefix = -1;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const int k = line[x];
      if (prefix < 0) {
        prefix = k;
        continue;
      }
      int& entry = table[prefix * 256 + k];
      if (entry >= 0) {
        prefix = entry;
        continue;
      }
      out.Put(prefix, code_size);
      entry = next++;
      // The reader widens its codes one entry later than the writer adds them.
      if (next > (1 << code_size) && code_size < 12) ++code_size;
      // The 12-bit codes are used up. The clear code goes out before reset(), as the reader still
      // expects the old width; pixel k is not sent yet and starts the next string.
      if (next == 4096) {
        out.Put(clear, code_size);
        reset();
      }
      prefix = k;
    }
  }
  if (prefix >= 0) out.Put(prefix, code_size);
  out.Put(end, code_size);
  return out.Finish();
}

void PutShort(QByteArray& out, int value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>((value >> 8) & 0xFF));
}

QByteArray EncodeGif(const QImage& indexed) {
  const QList<QRgb> colours = indexed.colorTable();
  int bits = 1;
  while ((1 << bits) < colours.size()) ++bits;
  QByteArray out("GIF89a");
  PutShort(out, indexed.width());
  PutShort(out, indexed.height());
  out.append(static_cast<char>(0x80 | (7 << 4) | (bits - 1)));  // global table, 8-bit colour
  out.append('\0');  // background colour index
  out.append('\0');  // square pixels
  // The table must have exactly the 1 << bits entries the header announced: 5 colours give bits 3,
  // so three black entries fill it up.
  for (int i = 0; i < (1 << bits); ++i) {
    const QRgb c = i < colours.size() ? colours[i] : 0;
    out.append(static_cast<char>(qRed(c)));
    out.append(static_cast<char>(qGreen(c)));
    out.append(static_cast<char>(qBlue(c)));
  }
  out.append(',');
  PutShort(out, 0);
  PutShort(out, 0);
  PutShort(out, indexed.width());
  PutShort(out, indexed.height());
  out.append('\0');  // no local table, not interlaced
  const int min_code_size = bits < 2 ? 2 : bits;
  out.append(static_cast<char>(min_code_size));
  const QByteArray data = Lzw(indexed, min_code_size);
  // Image data goes in blocks of a length byte and up to 255 bytes, closed by an empty block: 600
  // bytes become 255, 255 and 90.
  for (qsizetype at = 0; at < data.size(); at += 255) {
    const qsizetype n = std::min<qsizetype>(255, data.size() - at);
    out.append(static_cast<char>(n));
    out.append(data.constData() + at, n);
  }
  out.append('\0');
  out.append(';');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SVG WIDTH HEIGHT OUT.gif\n", argv[0]);
    return 2;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  // toInt() gives 0 for text that is no number, so the size test below catches that too.
  const int width = QByteArray(argv[2]).toInt();
  const int height = QByteArray(argv[3]).toInt();
  if (!renderer.isValid() || width <= 0 || height <= 0) {
    std::fprintf(stderr, "%s: not a valid SVG or size\n", argv[1]);
    return 1;
  }
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, width, height));
  painter.end();
  const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  QFile out(QString::fromLocal8Bit(argv[4]));
  const QByteArray bytes = EncodeGif(indexed);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
