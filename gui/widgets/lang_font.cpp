#include "gui/widgets/lang_font.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

#include "gui/app/languages.h"

namespace {

int VerticalDpi(const QPaintDevice* device) {
  if (device != nullptr) return device->logicalDpiY();
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
}

}  // namespace

QFont CreateLangFont(std::string_view font_key, bool underline, const QPaintDevice* device,
                     const ILanguages* languages) {
  QFont font;
  const LanguageFont* entry = languages != nullptr ? languages->GetFont(font_key) : nullptr;
  font.setStyleHint(QFont::SansSerif);
  if (entry == nullptr) {
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
  } else {
    // The face first; the CJK faces after it serve characters it lacks. Without a face the
    // desktop's default stays: listing it before the CJK faces would skip it when its name is
    // only an alias.
    if (!entry->face_name.isEmpty())
      font.setFamilies({entry->face_name, QStringLiteral("WenQuanYi Micro Hei"),
                        QStringLiteral("Noto Sans CJK SC")});
    const int height = (entry->height * VerticalDpi(device) + 36) / 72;  // MulDiv rounds
    font.setPixelSize(height > 0 ? height : 12);
    const int weight = entry->weight;
    font.setWeight(weight >= 1 && weight <= 1000 ? QFont::Weight(weight) : QFont::Normal);
  }
  font.setUnderline(underline);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}
