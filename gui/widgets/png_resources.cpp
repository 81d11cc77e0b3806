#include "gui/widgets/png_resources.h"

#include <QHash>
#include <QString>

QImage LoadPngResource(int id) {
  // Windows load their pictures at every paint; decoding once keeps that cheap. Images are
  // shared, so a copy per caller costs nothing.
  static QHash<int, QImage> cache;
  auto it = cache.find(id);
  if (it == cache.end()) {
    QImage image(QStringLiteral(":/png/%1.png").arg(id));
    if (!image.isNull()) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    it = cache.insert(id, image);
  }
  return *it;
}
