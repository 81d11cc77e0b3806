// The numbers of the messages the GUI's windows exchange; they keep the values of the first
// platform, where they were window messages, so logs and peers read the same numbers.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t WM_TRAYICON_NOTIFY = 0x450;  // from the tray icon
inline constexpr std::uint32_t WM_CLOSE_BUTTON = 0x603;     // the close button, when asked for
inline constexpr std::uint32_t WM_ACTIVATE_MAIN = 0x604;    // from a second start of the GUI
// The share windows': a folder to share (mode, path), reload the list, a converted share
// (path, mode: the reverse order).
inline constexpr std::uint32_t WM_SHARE_FOLDER = 0x608;
inline constexpr std::uint32_t WM_RELOAD_SHARES = 0x609;
inline constexpr std::uint32_t WM_ADD_SHARE = 0x610;

// Results of the message boxes.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
// Types of the message boxes.
inline constexpr unsigned MB_OK = 0;
inline constexpr unsigned MB_OKCANCEL = 1;
inline constexpr unsigned MB_YESNOCANCEL = 3;
inline constexpr unsigned MB_YESNO = 4;
inline constexpr unsigned MB_RETRYCANCEL = 5;
