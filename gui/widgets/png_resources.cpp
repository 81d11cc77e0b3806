#include "gui/widgets/png_resources.h"

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPixmap>
#include <QString>

namespace {

// Read as PNG by Qt's own reader: left to guess, Qt loads every image plugin (and QtSvg with
// them) to ask whether it reads the file, which cost the start more than the decoding.
class PngReader : public QImageReader {
 public:
  explicit PngReader(const QString& path) : QImageReader(path, "PNG") {
    setAutoDetectImageFormat(false);
  }
};

// Windows load their pictures at every paint; decoding once keeps that cheap. Images are
// shared, so a copy per caller costs nothing.
QImage Cached(QHash<int, QImage>& cache, int id, const QString& path, qreal ratio) {
  auto it = cache.find(id);
  if (it == cache.end()) {
    // A missing picture (id 0: none given) is a null image, without the reader's complaint.
    QImage image = QFile::exists(path) ? PngReader(path).read() : QImage();
    if (!image.isNull()) {
      image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
    }
    it = cache.insert(id, image);
  }
  return *it;
}

}  // namespace

QImage LoadPngResource(int id) {
  static QHash<int, QImage> cache;
  return Cached(cache, id, QStringLiteral(":/png/%1.png").arg(id), 1.0);
}

QImage LoadPngResource(int id, qreal device_pixel_ratio) {
  if (device_pixel_ratio > 1.0) {
    static QHash<int, QImage> cache;
    const QImage image = Cached(cache, id, QStringLiteral(":/png/%1@2x.png").arg(id), 2.0);
    if (!image.isNull()) return image;
  }
  return LoadPngResource(id);
}

QSize PngResourceSize(int id) {
  static QHash<int, QSize> sizes;
  auto it = sizes.find(id);
  if (it == sizes.end()) {
    // The header holds the size; the pixels are decoded when the picture is first drawn.
    const QString path = QStringLiteral(":/png/%1.png").arg(id);
    it = sizes.insert(id, QFile::exists(path) ? PngReader(path).size() : QSize());
  }
  return *it;
}

QIcon LoadPngIcon(int id) {
  const QImage one = LoadPngResource(id);
  if (one.isNull()) return QIcon();
  QIcon icon(QPixmap::fromImage(one));
  const QImage two = LoadPngResource(id, 2.0);
  if (two.devicePixelRatio() == 2.0) icon.addPixmap(QPixmap::fromImage(two));
  return icon;
}
