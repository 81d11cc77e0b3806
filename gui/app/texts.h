// Texts of the windows: repeated replacing, text between markers, the media category names,
// the e-mail test, URL encoding and wide text (QString).
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// Replaces the first occurrence of search again and again until none is left, so a run of
// doubled separators collapses to one. A replacement that holds search (which would never end)
// gets a single left-to-right pass instead.
std::string ReplaceUntilGone(const std::string& text, const std::string& search,
                             const std::string& replacement);
// The text between the end of the first first_marker and the next second_marker; else empty.
QString TextBetween(const QString& text, const QString& first_marker,
                    const QString& second_marker);
// Folder names of the media categories ("PICTURE", "MUSIC", "VIDEO", "DOCUMENT", "INSTANT")
// in the language (kLang...); "null" for any other key.
QString CategoryName(const QString& key, int language);
bool IsValidEmail(const std::string& address);
// UTF-8 bytes of the text, every byte as "%" and two lower-case hex digits.
QString PercentEncodeAll(const QString& text);

QString LocalToWide(const std::string& text);  // from the locale's code set
// nullopt for text that is not valid UTF-8.
std::optional<QString> Utf8ToWide(std::string_view text);
std::string WideToUtf8(const QString& text);
