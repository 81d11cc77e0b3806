// Build tool: renders the pictures of the GUI from their SVG sources.
//   vardel_svg2png TABLE SOURCE_DIR OUT_DIR
// TABLE lines are "id,width,height,name" ("#" starts a comment); each picture is
// SOURCE_DIR/<name>.svg rendered to OUT_DIR/<id>.png at exactly width x height.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TABLE SOURCE_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  QFile table(QString::fromLocal8Bit(argv[1]));
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const QString source_dir = QString::fromLocal8Bit(argv[2]);
  const QString out_dir = QString::fromLocal8Bit(argv[3]);
  QTextStream in(&table);
  int line_number = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    ++line_number;
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList fields = line.split(',');
    bool ok_id = false, ok_w = false, ok_h = false;
    const int id = fields.value(0).toInt(&ok_id);
    const int width = fields.value(1).toInt(&ok_w);
    const int height = fields.value(2).toInt(&ok_h);
    if (fields.size() != 4 || !ok_id || !ok_w || !ok_h || width <= 0 || height <= 0) {
      std::fprintf(stderr, "%s:%d: bad line\n", argv[1], line_number);
      return 1;
    }
    const QString svg = source_dir + '/' + fields[3].trimmed() + ".svg";
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
      std::fprintf(stderr, "%s: not a valid SVG\n", qPrintable(svg));
      return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    const QString out = out_dir + '/' + QString::number(id) + ".png";
    if (!image.save(out, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
      return 1;
    }
  }
  return 0;
}
