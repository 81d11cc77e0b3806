// Build tool: renders a help text (Markdown) to a PDF, and optionally its first page to a PNG
// for a look at the result.
//   vardel_help2pdf SOURCE.md FONT_FAMILY OUT.pdf [PAGE.png]
// The first heading becomes the document's title.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

namespace {

constexpr int kResolution = 300;      // dots per inch of the PDF's layout
constexpr int kPreviewResolution = 96;
const QColor kTextColour(0x32, 0x32, 0x32);
const QColor kHeadingColour(0x0F, 0x92, 0xE5);

// The first heading's text, the document's title.
QString StyleAndTitle(QTextDocument& document) {
  QString title;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int level = block.blockFormat().headingLevel();
    QTextCursor cursor(block);
    cursor.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat format;
    format.setForeground(level > 0 ? kHeadingColour : kTextColour);
    cursor.mergeCharFormat(format);
    if (level > 0 && title.isEmpty()) title = block.text();
  }
  return title;
}


}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s SOURCE.md FONT_FAMILY OUT.pdf [PAGE.png]\n", argv[0]);
    return 2;
  }
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const QString text = QString::fromUtf8(source.readAll());

  QTextDocument document;
  QFont font(QString::fromLocal8Bit(argv[2]));
  font.setPointSizeF(11);
  document.setDefaultFont(font);
  document.setMarkdown(text);
  const QString title = StyleAndTitle(document);
  if (title.isEmpty()) {
    std::fprintf(stderr, "%s: no heading to take the title from\n", argv[1]);
    return 1;
  }

  // print() sets margins of 2 cm itself and numbers the pages.
  const QPageLayout page(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
  {
    QPdfWriter writer(QString::fromLocal8Bit(argv[3]));
    writer.setResolution(kResolution);
    writer.setPageLayout(page);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Vardel"));
    document.print(&writer);
  }
  QFile written(QString::fromLocal8Bit(argv[3]));
  if (!written.exists() || written.size() == 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }

  if (argc == 5) {
    // The first page as a picture, with the same margins as the PDF's.
    const QRect full = page.fullRectPixels(kPreviewResolution);
    document.setPageSize(full.size());
    document.setDocumentMargin(2 / 2.54 * kPreviewResolution);
    QImage image(full.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    document.drawContents(&painter, QRectF(full));
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[4]), "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", argv[4]);
      return 1;
    }
  }
  return 0;
}
