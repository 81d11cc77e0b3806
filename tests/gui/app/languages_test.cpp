/*
 * Tests how the GUI picks its language, loads texts and fonts from the language file, and tells
 * windows about a switch. Most tests build a LanguageTree first, then a CLanguages, which takes
 * its start language from the setting or the system locale and reads the matching file in conf.
 * Later changes go through SetLanguage, which reads the file again and calls the registered
 * callbacks. The last tests read the language files shipped in the source tree and hold their keys
 * against the lists kept here, so the lists and those files must change together.
 */
#include "gui/app/languages.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include <set>
#include <sstream>

#include "gui/app/ini_file.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/child_process.h"

namespace {

// A tree whose configuration loads (Language as given, or no key) and that holds a small
// language file for each number, telling which file it is.
class LanguageTree : public AppTree {
 public:
  // nullopt leaves the Language key out, while an empty string writes "Language=" with nothing
  // after it. Those are two different cases for the code that reads the setting.
  explicit LanguageTree(const std::optional<std::string>& language_setting = std::nullopt,
                        const char* system_locale = "en_US.UTF-8") {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so values from the machine running the
    // test would hide the locale given here.
    SetEnv("LC_ALL", std::nullopt);
    SetEnv("LC_MESSAGES", std::nullopt);
    SetEnv("LANG", system_locale);
    WriteDefaults(Conf(), "[vd_config]\n" +
                              (language_setting ? "Language=" + *language_setting + "\n" : ""));
    // The title names its file: with language 2 loaded, DIALOG_TITLE reads "file 2", so a test can
    // tell which file was used.
    for (int n : {0, 1, 2})
      WriteFile(File(n), "[UI]\nDIALOG_TITLE=file " + std::to_string(n) + "\n");
  }
  std::string File(int language) const {
    return Conf() + "/" + LanguageFileName(language).toStdString();
  }
};

// Stands in for a window: it only counts how often it is told of a switch.
class CountingWindow : public ILanguageCallBack {
 public:
  void OnLanguageChanged() override { ++calls; }
  int calls = 0;
};

// The encoder writes no byte order mark by default, so the mark is put in front by hand to match
// the byte order chosen.
std::string Utf16(const QString& text, bool little_endian) {
  QStringEncoder encode(little_endian ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
  QByteArray bytes = encode(text);
  return std::string(little_endian ? "\xFF\xFE" : "\xFE\xFF") +
         std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Splits at runs of white space, so the key lists below can be wrapped freely.
std::vector<std::string> Words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(Languages, StartLanguageFromSettingElseFromSystem) {
  // A known number wins over the locale. An empty setting, -1 or no key leaves the choice to the
  // system, where zh_TW and zh_HK give traditional and zh_SG simplified Chinese. An unknown number
  // such as 5 gives English even on a Chinese system.
  struct Case {
    std::optional<std::string> setting;
    const char* locale;
    int language;
  } cases[] = {
      {"5", "zh_CN.UTF-8", kLangEnglish},
      {"0", "en_US.UTF-8", kLangChineseSimplified},
      {"2", "en_US.UTF-8", kLangChineseTrad},
      {"1", "zh_TW.UTF-8", kLangEnglish},
      {std::nullopt, "zh_TW.UTF-8", kLangChineseTrad},
      {std::nullopt, "zh_SG", kLangChineseSimplified},
      {"-1", "de_DE.UTF-8", kLangEnglish},
      {"", "zh_HK.UTF-8", kLangChineseTrad},
  };
  for (const Case& c : cases) {
    // The tree must be built before CLanguages, whose start language depends on the environment
    // and configuration set up here.
    LanguageTree tree(c.setting, c.locale);
    CLanguages languages;
    SCOPED_TRACE(c.setting.value_or("(none)") + " " + c.locale);
    EXPECT_EQ(languages.GetLanguage(), c.language);
    // Checks the loaded text as well as the number, since the right number with another language's
    // file would still be wrong.
    EXPECT_EQ(languages.GetText("UI", "DIALOG_TITLE"),
              QString("file %1").arg(c.language));
  }
}

TEST(Languages, TextLookups) {
  LanguageTree tree("1");
  WriteFile(tree.File(1),
            "[UI]\n"
            "DIALOG_TITLE=Vardel\n"
            "SHARE_EMAIL_CONTENT=a=b=%Account\n"
            "LINE_WITHOUT_EQUALS\n"
            "TWICE=first\n"
            "TWICE=second\n"
            "CONNECT_STATIC_SENDER =  Device: \n"
            "[MESSAGEBOX]\n"
            "MSGBOX_OTHER=Unknown error\n"
            "LONG=" + std::string(400, 'x') + "\n");
  CLanguages languages;
  ASSERT_TRUE(languages.IsLoaded());
  // A line splits at its first equals sign, so "a=b=%Account" stays whole as a value. When a key
  // is repeated the last line wins. A missing key, a wrong case and a line without an equals sign
  // all give an empty text.
  struct Case {
    const char* section;
    const char* key;
    QString text;
  } cases[] = {
      {"UI", "DIALOG_TITLE", "Vardel"},
      {"UI", "SHARE_EMAIL_CONTENT", "a=b=%Account"},
      {"UI", "TWICE", "second"},
      {"UI", "CONNECT_STATIC_SENDER", "Device: "},  // a trailing blank stays
      {"UI", "LINE_WITHOUT_EQUALS", ""},
      {"UI", "dialog_title", ""},  // case-sensitive
      {"ui", "DIALOG_TITLE", ""},
      {"MESSAGEBOX", "MSGBOX_OTHER", "Unknown error"},
      {"MESSAGEBOX", "LONG", QString(299 - 5, 'x')},  // a line is read up to 299 characters
      {"MESSAGEBOX", "DIALOG_TITLE", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(languages.GetText(c.section, c.key), c.text) << c.key;
  EXPECT_EQ(languages.GetTextA("UI", "DIALOG_TITLE"), "Vardel");
}

TEST(Languages, FontEntriesFallBackToDefault) {
  LanguageTree tree("1");
  WriteFile(tree.File(1),
            "[UI]\nDIALOG_TITLE=x\n"
            "[FONT_DEFAULT]\nFONT_NAME=Default Face\nFONT_HEIGHT=9\nFONT_WEIGHT=400\n"
            "[FONT_LOGIN_LOGIN]\nFONT_NAME=" + std::string(40, 'F') + "\nFONT_WEIGHT=700\n");
  CLanguages languages;
  const LanguageFont* login = languages.GetFont("FONT_LOGIN_LOGIN");
  ASSERT_NE(login, nullptr);
  // A face name is cut to 31 characters, here from 40.
  EXPECT_EQ(login->face_name, QString(31, 'F'));
  // The fallback works by section and not by key: FONT_LOGIN_LOGIN exists, so its missing height
  // is the built-in -12 and not the 9 from FONT_DEFAULT.
  EXPECT_EQ(login->height, -12);  // missing key: its default
  EXPECT_EQ(login->weight, 700);
  // The file has no such section, so the whole entry comes from FONT_DEFAULT.
  const LanguageFont* missing = languages.GetFont("FONT_ABOUT_STATIC");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->face_name, "Default Face");
  EXPECT_EQ(missing->height, 9);
  EXPECT_EQ(missing->weight, 400);
  EXPECT_EQ(languages.GetText("FONT_DEFAULT", "FONT_NAME"), "");  // no text section

  WriteFile(tree.File(1), "[UI]\nDIALOG_TITLE=x\n");
  // Setting the language already in use still reads the file again. Without that, the fonts of the
  // old file would remain and the next check would fail.
  languages.SetLanguage(1);
  EXPECT_EQ(languages.GetFont("FONT_ABOUT_STATIC"), nullptr);
}

TEST(Languages, SwitchTellsEachWindowOnceAndKeepsThePrevious) {
  LanguageTree tree("0");
  CLanguages languages;
  CountingWindow a, b;
  languages.AddCallBack(&a);
  languages.AddCallBack(&b);
  languages.AddCallBack(&a);  // registered once only

  // The callback on "a" was registered twice, yet it must be called once per switch.
  languages.SetLanguage(1);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(languages.GetPrevLanguage(), 0);
  EXPECT_EQ(languages.GetLanguage(), 1);
  EXPECT_EQ(languages.GetText("UI", "DIALOG_TITLE"), "file 1");

  // After removal "b" keeps its count of 1, while "a" goes on to 2.
  languages.RemoveCallBack(&b);
  languages.SetLanguage(2);
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(languages.GetPrevLanguage(), 1);
  EXPECT_EQ(languages.GetText("UI", "DIALOG_TITLE"), "file 2");
}

TEST(Languages, WindowRemovedDuringTheSwitchIsNotCalled) {
  LanguageTree tree("0");
  CLanguages languages;
  CountingWindow later;
  // Removes the other window from inside its own callback, so the list changes while SetLanguage
  // is going through it.
  struct Remover : ILanguageCallBack {
    CLanguages* languages;
    ILanguageCallBack* other;
    void OnLanguageChanged() override { languages->RemoveCallBack(other); }
  } remover;
  remover.languages = &languages;
  remover.other = &later;
  // The order matters: the remover is registered first and called first, so "later" is gone before
  // its turn comes. The other way round it would have been called already and the count would be
  // 1.
  languages.AddCallBack(&remover);
  languages.AddCallBack(&later);
  languages.SetLanguage(1);
  EXPECT_EQ(later.calls, 0);
}

TEST(Languages, EncodingsOfTheFile) {
  // The title holds an equals sign of its own and the font name is not ASCII, so both the text and
  // the font tables are checked for every encoding.
  const QString text = QStringLiteral("[UI]\r\nDIALOG_TITLE=标题 = 好\r\n[FONT_DEFAULT]\r\nFONT_NAME=宋体\r\n");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16LE", Utf16(text, true)},
      {"UTF-16BE", Utf16(text, false)},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + text.toStdString()},
      {"UTF-8", text.toStdString()},
  };
  // The last case has no mark at all and must still be read as UTF-8.
  for (const Case& c : cases) {
    LanguageTree tree("2");
    WriteFile(tree.File(2), c.bytes);
    CLanguages languages;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(languages.GetText("UI", "DIALOG_TITLE"), QStringLiteral("标题 = 好"));
    // FONT_X is not in the file, so the lookup ends at FONT_DEFAULT and returns its face name.
    ASSERT_NE(languages.GetFont("FONT_X"), nullptr);
    EXPECT_EQ(languages.GetFont("FONT_X")->face_name, QStringLiteral("宋体"));
  }
}

// GetTextA gives narrow text in the code set of the process's locale, as every other narrow
// text of the GUI is. The Chinese locales are built for the test (localedef into LOCPATH).
TEST(Languages, NarrowTextIsInTheLocaleCodeSet) {
  // Declared outside the loop so that the built locales outlive the tree of each round.
  TempDir locales;
  struct Case {
    const char* locale;  // built from source and charmap when both are given
    const char* source;
    const char* charmap;
    // The same two characters, 中文, in three code sets: D6 D0 CE C4 in GB2312, A4 A4 A4 E5 in Big5,
    // and three bytes each in UTF-8.
    std::string narrow;
  } cases[] = {
      {"zh_CN.GB2312", "zh_CN", "GB2312", "Vardel \xD6\xD0\xCE\xC4"},
      {"zh_TW.BIG5", "zh_TW", "BIG5", "Vardel \xA4\xA4\xA4\xE5"},
      {"C.UTF-8", nullptr, nullptr, "Vardel \xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // A null source means the locale needs no building. The skip leaves the whole test and not
    // just this round, so the cases after it do not run either.
    if (c.source &&
        RunProgram({"/usr/bin/localedef", "-i", c.source, "-f", c.charmap, locales / c.locale}, {}) != 0)
      GTEST_SKIP() << "localedef cannot build " << c.locale;
    // The setting "1" fixes the file to read, so only the code set of the narrow text depends on
    // the locale.
    LanguageTree tree("1", c.locale);
    // Goes through the tree so that LOCPATH is put back at the end of the round. It is set before
    // CLanguages is made, so the locale can be found from the start.
    tree.SetEnv("LOCPATH", locales.Path());
    WriteFile(tree.File(1), "[UI]\nDIALOG_TITLE=Vardel \xE4\xB8\xAD\xE6\x96\x87\n");
    CLanguages languages;
    EXPECT_EQ(languages.GetText("UI", "DIALOG_TITLE"), QStringLiteral("Vardel 中文"));
    EXPECT_EQ(languages.GetTextA("UI", "DIALOG_TITLE"), c.narrow);
    EXPECT_EQ(languages.GetTextA("UI", "NO_SUCH_KEY"), "");
  }
}

TEST(Languages, MissingFileLoadsNothing) {
  LanguageTree tree("1");
  // The setting still asks for language 1, but its file is gone; the object must not turn to one
  // of the other two.
  std::remove(tree.File(1).c_str());
  CLanguages languages;
  EXPECT_FALSE(languages.IsLoaded());
  EXPECT_EQ(languages.GetText("UI", "DIALOG_TITLE"), "");
  // With nothing loaded there is no default entry to fall back to, so callers have to expect a
  // null font.
  EXPECT_EQ(languages.GetFont("FONT_DEFAULT"), nullptr);
}

TEST(Languages, InstanceLivesUntilTheLastRelease) {
  LanguageTree tree("1");
  ILanguages* first = CLanguages::GetInstance();
  // Gives the same object and counts a second reference, so two calls of Release are needed to end
  // it.
  ASSERT_EQ(CLanguages::GetInstance(), first);
  CountingWindow window;
  first->AddCallBack(&window);
  // Release returns the number of references left: 1 here, then 0 when the object goes.
  EXPECT_EQ(first->Release(), 1);
  first->SetLanguage(0);  // still alive
  EXPECT_EQ(window.calls, 1);
  EXPECT_EQ(first->Release(), 0);
  // The new object may get the old address, so comparing pointers would prove nothing. The
  // window's unchanged count shows that the registrations did not carry over.
  ILanguages* second = CLanguages::GetInstance();
  second->SetLanguage(1);  // a new object: the old window is not registered with it
  EXPECT_EQ(window.calls, 1);
  // Gives up the last reference, so the instance does not outlive this tree.
  second->Release();
}

TEST(LanguageFile, RecordFromSystemLanguageAndSetting) {
  LanguageTree tree;
  // An empty setting or -1 takes the system's language, and a known number replaces it. For 5 the
  // number and the file part ways, unlike in CLanguages, where an unknown number ends as English.
  struct Case {
    int system;
    std::string setting;
    int language;
    const char* file;
  } cases[] = {
      {kLangEnglish, "", kLangEnglish, "English.vdl"},
      {kLangChineseSimplified, "-1", kLangChineseSimplified, "ChineseSimplified.vdl"},
      {kLangChineseTrad, "", kLangChineseTrad, "ChineseTrad.vdl"},
      {kLangChineseTrad, "0", kLangChineseSimplified, "ChineseSimplified.vdl"},
      {kLangEnglish, "2", kLangChineseTrad, "ChineseTrad.vdl"},
      // An unknown number is kept (no skin for it) and the file stays the system's.
      {kLangChineseSimplified, "5", 5, "ChineseSimplified.vdl"},
  };
  for (const Case& c : cases) {
    LanguageFileRecord record = MakeLanguageFile(c.system, c.setting);
    SCOPED_TRACE(std::to_string(c.system) + " " + c.setting);
    EXPECT_EQ(record.language, c.language);
    EXPECT_EQ(record.file_name, c.file);
    // The path is made of the configuration folder and the file name, so it must lie in this
    // tree's conf.
    EXPECT_EQ(record.path.toStdString(), tree.Conf() + "/" + c.file);
  }
}

TEST(LanguageFile, ReadIniStringCutsAt259) {
  LanguageTree tree;
  WriteFile(tree.File(1), "[MESSAGEBOX]\nMSGBOX_SHARE_SUCCESS=" + std::string(300, 'y') + "\n");
  QString path = QString::fromStdString(tree.File(1));
  // This limit counts the value alone, so 259 of the 300 characters remain. The 299 in the text
  // lookups above is for the whole line, key included.
  EXPECT_EQ(ReadIniString("MESSAGEBOX", "MSGBOX_SHARE_SUCCESS", path), QString(259, 'y'));
  EXPECT_EQ(ReadIniString("MESSAGEBOX", "NONE", path), "");
}

// Keys of section UI, separated by blanks. Each piece but the last ends in a blank, without which
// its last name would run into the first of the next. The names must be spelled exactly as in the
// language files, odd spellings included. Their order does not matter, as they end up in a set.
const char* const kUiKeys =
    "ABOUT_STATIC_ABOUT2 ABOUT_STATIC_LINK1 ABOUT_STATIC_LINK2 AP_BUTTON_START AP_BUTTON_STOP "
    "AP_DEVICE_UNAVAILABLE AP_NOWIFI AP_NOWLAN AP_OK AP_OS AP_STARTED AP_STATIC_TITLE "
    "CONNECT_BUTTON_CANCEL CONNECT_BUTTON_OK CONNECT_STATIC_NET CONNECT_STATIC_OTHER "
    "CONNECT_STATIC_SENDER CONNECT_STATIC_TITLE DIALOG_TITLE DIRVER_NAME LOGIN_BUTTON_LOGIN "
    "MOVEFOLDER_BUTTON_CANCEL MOVEFOLDER_PROGRESS_CANCELING MOVEFOLDER_PROGRESS_COUNT "
    "MOVEFOLDER_PROGRESS_TITLE "
    "LOGIN_CHECKBOX_REMEMBERPW LOGIN_EDIT_ACCOUNT LOGIN_EDIT_PASSWORD LOGIN_LINK_FORGETPW "
    "LOGIN_LINK_REGISTER LOGIN_STATIC_ACCOUNT LOGIN_STATIC_PASSWORD MSGBOX_BUTTON_CANCEL "
    "MSGBOX_BUTTON_NO MSGBOX_BUTTON_OK MSGBOX_BUTTON_YES REGACCOUNT_BUTTON_REGISTERANDLOGIN "
    "REGACCOUNT_INFO_ADDRTOOLONG REGACCOUNT_INFO_EMAILREGISTERED REGACCOUNT_INFO_EMPTY "
    "REGACCOUNT_INFO_INVALIDEMAIL REGACCOUNT_INFO_INVALIDPASS REGACCOUNT_INFO_NETWORKERR "
    "REGACCOUNT_INFO_NOTCHECKED REGACCOUNT_INFO_PASSMISMATCH REGACCOUNT_INFO_REGISTERING "
    "REGACCOUNT_INFO_TIMELIMIT REGACCOUNT_LINK_LICENSE REGACCOUNT_STATIC_EMAIL "
    "REGACCOUNT_STATIC_PASS1 REGACCOUNT_STATIC_PASS2 SETTING_BUTTON_ACCOUNT SETTING_BUTTON_ADD "
    "SETTING_BUTTON_CANCEL SETTING_BUTTON_DELETE SETTING_BUTTON_LOGIN SETTING_BUTTON_MOVEFOLDER "
    "SETTING_BUTTON_OK SETTING_BUTTON_SETTING SETTING_BUTTON_SHARE SETTING_BUTTON_SWITCH_ACCOUNT "
    "SETTING_BUTTON_SYNC SETTING_BUTTON_SYNC_OUTPUT SETTING_BUTTON_SYNC_SELECT "
    "SETTING_BUTTON_TRANS SETTING_BUTTON_WAKEUP SETTING_CHECKBOX_AUTOSORT "
    "SETTING_CHECKBOX_AUTOSTART SETTING_HELP SETTING_HELP2 SETTING_LINK_CHANGEPASSWORD "
    "SETTING_LISTBOX_FOLDER SETTING_LISTBOX_PATH SETTING_LISTBOX_TRANS_FILENAME "
    "SETTING_LISTBOX_TRANS_SIZE SETTING_LISTBOX_TRANS_TIME SETTING_STATIC_ACCOUNT "
    "SETTING_STATIC_DATAFOLDER SETTING_STATIC_LANGUAGESET SETTING_STATIC_NOTLOGGEDIN "
    "SETTING_STATIC_NOWACCOUNT SETTING_STATIC_SETTING1 SETTING_STATIC_SETTING2 "
    "SETTING_STATIC_SHARE_TIP SETTING_STATIC_SORTPHOTOS SETTING_STATIC_START "
    "SETTING_STATIC_SYNC_BUTTON_STATUS_BUSY SETTING_STATIC_SYNC_BUTTON_STATUS_IDLE "
    "SETTING_STATIC_SYNC_NOTE SETTING_STATIC_SYNC_PATH SETTING_STATIC_SYNC_SETDEVICE "
    "SETTING_STATIC_SYNC_SYNC SETTING_STATIC_WAKEUP SETTING_SYNC_LOG_CONFLICT "
    "SETTING_SYNC_LOG_DELETE "
    "SETTING_SYNC_LOG_DOWNLOAD SETTING_SYNC_LOG_FILENAME SETTING_SYNC_LOG_OPERATION "
    "SETTING_SYNC_LOG_OTHER SETTING_SYNC_LOG_TIME SETTING_SYNC_LOG_UPLOAD "
    "SHARE_CHOOSE_FOLDER "
    "SETTING_SYNC_RADIO_PRIMARY SETTING_SYNC_RADIO_SECONDARY SHARE_EMAIL_CONTENT "
    "SHARE_TOO_MUCH_EMAI TRAYMENU_ABOUT TRAYMENU_CHANGACCOUNT TRAYMENU_DOWNLOAD TRAYMENU_EXIT "
    "TRAYMENU_FEEFBACK TRAYMENU_HELP TRAYMENU_HELPCENTER TRAYMENU_LOGIN TRAYMENU_MOBILE_ONLINE "
    "TRAYMENU_MOBILE_OUTLINE TRAYMENU_OPENFOLDER TRAYMENU_SHARE TRAYMENU_SHAREMANAGE "
    "TRAYMENU_UPDATE TRAYTIP_NONETWORK TRAYTIP_NOTSIGNEDIN TRAYTIP_OFFLINE TRAYTIP_PHONE "
    "TRAYTIP_SIGNEDIN TRAYTIP_SIGNINGIN TRAYTIP_TRANSFER UPDATE_BUTTON_CANCEL UPDATE_BUTTON_UPDATE "
    "UPDATE_STATIC1 UPDATE_STATIC3 "
    "UPDATE_STATIC4 UPDATE_STATIC_NEVERSHOW UPDATE_STATIC_UPDATENOTICE_HEAD "
    "UPDATE_STATIC_UPDATENOTICE_TAIL WIZARD_BUTTON_ADD WIZARD_BUTTON_DELETE WIZARD_BUTTON_FINISH "
    "WIZARD_BUTTON_FRONT WIZARD_BUTTON_NEXT WIZARD_LISTBOX_FOLDER WIZARD_LISTBOX_PATH "
    "WIZARD_MFCLINK2 WIZARD_RADIO_DEF WIZARD_RADIO_USER WIZARD_STATIC2 WIZARD_STATIC_BROWSE "
    "WIZARD_STATIC_FLODER1 WIZARD_STATIC_FLODER2 WIZARD_STATIC_TITLESTEP1 "
    "WIZARD_STATIC_TITLESTEP2 WIZARD_STATIC_TITLESTEP3";
// Keys of section MESSAGEBOX, in the same form. A key added to the language files but not here is
// reported as unknown, and one added only here as missing.
const char* const kMessageBoxKeys =
    "MSGBOX_ADD_SHARE_FAILED MSGBOX_ADD_SHARE_FRIEND_FAILED MSGBOX_CONVERT_SHARE_FAILD "
    "MSGBOX_DELETE_SHARE_FRIEND_FAILED MSGBOX_FOLDER_ALREADY_SHARED MSGBOX_IDORPWERROR "
    "MSGBOX_ISUPDATINGNOW MSGBOX_LOGIN_BEFORE_SHARE MSGBOX_LOGIOUTUSER "
    "MSGBOX_MAKESURE_DELETE_SHARE_FOLDER MSGBOX_MOVEFOLDER_CANCELED MSGBOX_MOVEFOLDER_CONFLICT "
    "MSGBOX_MOVEFOLDER_FAILED MSGBOX_MOVEFOLDER_FAILED_COPY MSGBOX_MOVEFOLDER_FAILED_DEL "
    "MSGBOX_MOVEFOLDER_NOTICE MSGBOX_MOVEFOLDER_RECURSE MSGBOX_NOACCOUNT MSGBOX_NOPASSWORD "
    "MSGBOX_NOUPDATE MSGBOX_NO_DISK_SPACE MSGBOX_ONNET MSGBOX_OTHER "
    "MSGBOX_REFUSE_OPRATE_NET_NOT_ALIVE MSGBOX_REPEAT_ADD_SHARE_FRIEND "
    "MSGBOX_SERVICE_START_FAILED MSGBOX_SERVICE_UNTRUSTED MSGBOX_SETTINGS_NOT_SAVED "
    "MSGBOX_SHARE_BOX_OPEN "
    "MSGBOX_PATH_LINEBREAK MSGBOX_SETTING_SYNC_DUPIP MSGBOX_SETTING_SYNC_FAILEDTOOPEN "
    "MSGBOX_SETTING_SYNC_FAILEDTOSAVELOG MSGBOX_SETTING_SYNC_FAILEDTOSTOP "
    "MSGBOX_SETTING_SYNC_FORBIDDEN_PATH MSGBOX_SETTING_SYNC_LOGSAVINGSUCCEED "
    "MSGBOX_SETTING_SYNC_NOPASSWORD MSGBOX_SETTING_SYNC_NOTLOGGEDIN MSGBOX_SETTING_SYNC_NO_DRIVER "
    "MSGBOX_SHAREROOTPATH MSGBOX_SHARESAMEFOLDER MSGBOX_SHARE_EMAIL_FAILED "
    "MSGBOX_SHARE_EMAIL_NOADDRESS MSGBOX_SHARE_EMAIL_REFUSED MSGBOX_SHARE_SUCCESS "
    "MSGBOX_SHARE_WINDOW_OPEN "
    "MSGBOX_STATUS_UPDATEINFO "
    "MSGBOX_SURE_PRIVATE_TO_PUBLIC MSGBOX_SURE_PUBILC_TO_PRIVATE MSGBOX_UAC MSGBOX_UAC_BUILDAP "
    "MSGBOX_UAC_STARTAP MSGBOX_UAC_STARTSERVICE MSGBOX_UAC_STOPSERVICE "
    "MSGBOX_UAC_UPDATE_SERVICE_DESC MSGBOX_UPDATETITLE MSGBOX_WAKEUP_FAILED "
    "MSGBOX_WAKEUP_NOADAPTER MSGBOX_WAKEUP_NOTICE MSGBOX_WAKEUP_NOTOOL MSGBOX_AP_BADKEY "
    "MSGBOX_WIZARD_NOT_SAVED MSGBOX_WIZARD_SYSTEMFOLDER";
// Section names this time, not keys: the test below asks for a name, height and weight in each, so
// one entry here stands for three required keys.
const char* const kFontSections =
    "FONT_ABOUT_BUTTON FONT_ABOUT_STATIC FONT_ABOUT_STATIC1 FONT_AP_BUTTON FONT_AP_STARIC "
    "FONT_AP_TITLE FONT_CONNECT_BUTTON FONT_CONNECT_INFO FONT_CONNECT_OTHER FONT_CONNECT_TITLE "
    "FONT_DEFAULT FONT_LOGIN_FORGETPW FONT_LOGIN_LOGIN FONT_LOGIN_REGISTER FONT_LOGIN_STATIC "
    "FONT_LOGIN_STATIC1 FONT_MESSAGEBOX_BUTTON FONT_REGACCOUNT_EDIT FONT_REGACCOUNT_LICENSE "
    "FONT_REGACCOUNT_LOGINBTN FONT_REGACCOUNT_STATIC FONT_SETTING_ACCOUNT FONT_SETTING_BUTTON "
    "FONT_SETTING_EDIT FONT_SETTING_STATUS FONT_SETTING_SYNC_STATIC FONT_SWITCH_STATIC "
    "FONT_UI_LOGIN_EDIT FONT_UI_SETTING_BUTTON FONT_UI_SHARE_BUTTON FONT_UPDATE_BUTTON "
    "FONT_UPDATE_STATIC FONT_UPDATE_STATIC1 FONT_WIZARD_BUTTON FONT_WIZARD_LINK1 "
    "FONT_WIZARD_STATIC FONT_WIZARD_STATIC1 FONT_WIZARD_STATIC2";

TEST(ShippedLanguageFiles, SameKeysAndEveryKeyTheWindowsRead) {
  std::set<std::string> required;
  // The section is put in front, as in "UI/DIALOG_TITLE", so equal names in two sections stay
  // apart.
  for (const auto& w : Words(kUiKeys)) required.insert("UI/" + w);
  for (const auto& w : Words(kMessageBoxKeys)) required.insert("MESSAGEBOX/" + w);
  for (const char* k : {"URL_FORGETPW", "URL_HOMEPAGE", "URL_LICENSE", "URL_MFCLINK2"})
    required.insert(std::string("URL/") + k);
  for (const char* k : {"TOOTIP_FORGETPW", "TOOLTIP_NOADDRESS", "TOOLTIP_NOADDRESS_FORGETPW",
                        "TOOLTIP_NOADDRESS_REGISTER"})
    required.insert(std::string("TOOLTIP/") + k);
  required.insert("OTHER/OTHER_SELECTFLODER");
  required.insert("OTHER/OTHER_SELECT_DEFAULTFLODER");
  for (const char* k : {"LANGUAGE_CHINESESIMPLIFIED", "LANGUAGE_ENGLISH", "LANGUAGE_CHINESETRAD"})
    required.insert(std::string("LANGUAGE/") + k);
  for (const auto& w : Words(kFontSections))
    for (const char* k : {"FONT_NAME", "FONT_HEIGHT", "FONT_WEIGHT"})
      required.insert(w + "/" + k);

  std::optional<std::set<std::string>> first_keys;
  for (int n : {0, 1, 2}) {
    std::string path =
        std::string(VARDEL_SOURCE_DIR) + "/resources/" + LanguageFileName(n).toStdString();
    SCOPED_TRACE(path);
    // Read with IniFile and not CLanguages, whose lookups would hide the very mistakes sought
    // here: a repeated key gives its last value and a missing one an empty text.
    IniFile file = IniFile::Load(path);
    std::set<std::string> keys;
    for (const QString& section : file.SectionNames())
      for (const QString& line : file.SectionLines(section)) {
        qsizetype eq = line.indexOf(u'=');
        // Rejects a line without an equals sign, where indexOf gives -1, and one with nothing
        // before it, where it gives 0. ASSERT ends the test here, since the key could not be
        // formed.
        ASSERT_GT(eq, 0) << line.toStdString();
        // The limit covers key, equals sign and value together, so a long key leaves less room for
        // its text.
        ASSERT_LE(line.size(), 299) << "cut when read: " << line.toStdString();
        QString value = line.mid(eq + 1).trimmed();
        std::string key = section.toStdString() + "/" + line.left(eq).trimmed().toStdString();
        // insert reports false in "second" when the key is already there, which is how a repeat is
        // found.
        EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
        // Addresses may be left blank, but a blank anywhere else would show the user an empty
        // label or font name.
        if (section != "URL") {
          EXPECT_FALSE(value.isEmpty()) << key;
        }
      }
    // Checked in both directions, so each file must hold exactly the required keys, and every
    // difference is named.
    for (const std::string& key : required) EXPECT_TRUE(keys.count(key)) << "missing " << key;
    for (const std::string& key : keys) EXPECT_TRUE(required.count(key)) << "unknown " << key;
    // The first file becomes the measure for the other two, so the translations are also compared
    // with each other directly.
    if (first_keys) EXPECT_EQ(keys, *first_keys);
    else first_keys = keys;
  }
}

TEST(ShippedLanguageFiles, LoadThroughTheTables) {
  // A plain AppTree, because LanguageTree would fill conf with its small test files.
  AppTree tree;
  AppTree::WriteDefaults(tree.Conf(), "[vd_config]\nLanguage=1\n");
  // CLanguages reads from conf, so the shipped files are copied there under their own names.
  for (int n : {0, 1, 2})
    WriteFile(tree.Conf() + "/" + LanguageFileName(n).toStdString(),
              ReadFile(std::string(VARDEL_SOURCE_DIR) + "/resources/" +
                       LanguageFileName(n).toStdString()));
  CLanguages languages;
  // One object goes through all three languages, so each switch must replace the tables of the one
  // before.
  for (int n : {0, 1, 2}) {
    languages.SetLanguage(n);
    SCOPED_TRACE(n);
    ASSERT_TRUE(languages.IsLoaded());
    EXPECT_FALSE(languages.GetText("UI", "DIALOG_TITLE").isEmpty());
    EXPECT_FALSE(languages.GetTextA("MESSAGEBOX", "MSGBOX_UAC").empty());
    // Fetched through the font table, which shows that the font sections load along with the
    // texts.
    ASSERT_NE(languages.GetFont("FONT_LOGIN_LOGIN"), nullptr);
  }
}

}  // namespace
