// Build tool: renders the pictures of the GUI from their SVG sources.
//   vardel_svg2png TABLE SOURCE_DIR OUT_DIR [SCALES]
// TABLE lines are "id,width,height,name" ("#" starts a comment); each picture is
// SOURCE_DIR/<name>.svg rendered to OUT_DIR/<id>.png at exactly width x height. SCALES (a
// comma list, default "1") adds a rendering per further scale N at N times that size, named
// by Qt's convention <id>@Nx.png, for screens of that device pixel ratio.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s TABLE SOURCE_DIR OUT_DIR [SCALES]\n", argv[0]);
    return 2;
  }
  QList<int> scales;
  for (const QString& field : QString::fromLocal8Bit(argc == 5 ? argv[4] : "1").split(',')) {
    bool ok = false;
    const int scale = field.toInt(&ok);
    if (!ok || scale < 1 || scale > 4) {
      std::fprintf(stderr, "bad scale list %s\n", argv[4]);
      return 2;
    }
    scales.append(scale);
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
    // Each scale is rendered from the vector source, never scaled from another rendering.
    for (const int scale : scales) {
      QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      renderer.render(&painter, QRectF(0, 0, width * scale, height * scale));
      painter.end();
      const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
      const QString out = out_dir + '/' + QString::number(id) + suffix + ".png";
      if (!image.save(out, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
      }
    }
  }
  return 0;
}
