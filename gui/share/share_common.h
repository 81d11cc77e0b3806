// What the share windows share: their texts, their look, the address rules of the friend and
// e-mail boxes, and the hooks tests put in place of the boxes and the folder picker.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class ILanguages;
class QWidget;

// A value of the current language file (at most 259 characters), read at each use so a
// language change shows at once.
QString ShareText(std::string_view section, std::string_view key);
// The same for a text named as "SECTION/KEY" (as the address rules name their hints).
QString ShareTextAt(const QString& section_key);
// Adds the share windows' style to a built layout.
void ApplyShareStyle(QWidget* root);

// The text cut at every ';', empty pieces dropped, blanks kept, in the text's order.
std::vector<QString> SplitAddressList(const QString& text);
// The wire field of a friend holds 32 bytes.
inline constexpr int kMaxAddressLength = 32;
bool IsValidAddress(const QString& address);
inline bool IsTooLongAddress(const QString& address) {
  return address.size() > kMaxAddressLength;
}
// The first refusal of the addresses, as "SECTION/KEY" of its hint; empty when all pass. The
// last address is tested for its length only unless check_last: the user may still be typing.
QString AddressRefusal(const std::vector<QString>& addresses, bool check_last);

struct ShareWindowHooks {
  // A message box over the window: MB_OK or MB_OKCANCEL; IDOK or IDCANCEL.
  std::function<unsigned(QWidget* owner, const QString& text, unsigned type)> message_box;
  // The folder picker; nullopt when cancelled.
  std::function<std::optional<QString>(QWidget* owner)> pick_folder;
};
// Null members stand for the real box and picker.
ShareWindowHooks& GetShareWindowHooks();

unsigned ShareMessageBox(QWidget* owner, ILanguages* languages, const QString& text,
                         unsigned type);
// A folder the user may share: an existing folder other than "/".
bool IsShareableFolder(const QString& path);
std::optional<QString> PickShareFolder(QWidget* owner);
