// Fonts of the language files.
#pragma once

#include <QFont>

#include <string_view>

class ILanguages;
class QPaintDevice;

// The font of a language-file font section: its face (CJK faces fall back to an installed CJK
// font), its size in points turned into pixels at the device's vertical resolution (the
// primary screen's without a device) and its weight. A section without a face, and the font
// without language tables (12 pixels, normal weight), take the desktop's sans face: no face is
// named in the code.
QFont CreateLangFont(std::string_view font_key, bool underline, const QPaintDevice* device,
                     const ILanguages* languages);
