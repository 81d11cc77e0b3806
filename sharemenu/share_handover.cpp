/*
 * Hands a folder chosen in a file manager to the running GUI, and installs or removes the menu
 * entries that start this program. For a share, the path is made absolute, packed with its mode
 * into a fixed-size record and written to a Unix socket in the user's runtime directory. A missing
 * socket is treated as a GUI that is not running, and the user is told so. ShareMenuMain picks the
 * action from the first argument, and the kShare codes travel back unchanged as the exit status.
 */
#include "sharemenu/share_handover.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/local_text.h"
#include "common/process_run.h"
#include "common/share_menu_actions.h"
#include "common/unique_fd.h"
#include "common/xml_splice.h"

namespace {

// Writes the low byte first, whatever the byte order of the machine: 520 in 4 bytes becomes 08 02
// 00 00.
void PutLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Told in the user's language, on the desktop where a notification can be shown.
void TellNoGui() {
  // Indexed by MenuLanguage(), so the order has to match its values and a further language needs a
  // further entry here.
  static const char* kMessages[] = {
      "瓦德没有运行：请先启动瓦德，再分享这个文件夹。",
      "瓦徳沒有執行：請先啟動瓦徳，再分享這個資料夾。",
      "Vardel is not running: start Vardel, then share this folder.",
  };
  const char* title = MenuTexts(MenuLanguage()).submenu;
  const char* message = kMessages[MenuLanguage()];
  std::string notify = ResolveSystemProgram("notify-send");
  if (!notify.empty()) {
    std::optional<ProcessResult> result = RunAndCapture({notify, title, message});
    // The terminal line below is skipped only when the notification really went out; a missing
    // notify-send, a failed start or a non-zero exit all fall through to it.
    if (result && result->exit_code == 0) return;
  }
  std::fprintf(stderr, "%s\n", message);
}

// A path for the terminal: control characters and bytes that are no UTF-8 text as \xNN.
std::string Shown(const std::string& path) {
  // Decided once for the whole path: a single bad byte anywhere makes every byte from 0x80 up
  // appear escaped. The bytes C3 A9 are shown as a letter in valid text, but as \xC3\xA9 next to a
  // stray FF.
  const bool text = IsPlainUtf8(path);
  std::string shown;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && !text)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// Returns the refusal code so that callers can end with "return Usage()".
int Usage() {
  std::fprintf(stderr,
               "usage: VardelShareMenu --public|--private FOLDER\n"
               "       VardelShareMenu --register|--unregister [--system]\n"
               "       VardelShareMenu --running   (0 while the GUI's share window listens)\n");
  return kShareRefused;
}

int ShareFolder(uint64_t mode, const char* argument) {
  // Nautilus hands names relative to the folder it shows.
  char resolved[PATH_MAX];
  struct stat info {};
  // realpath also resolves symbolic links, so the GUI receives the absolute path of the real
  // folder and needs no knowledge of this process's working directory.
  if (!realpath(argument, resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "VardelShareMenu: not a folder: %s\n", argument);
    return kShareRefused;
  }
  std::optional<std::vector<uint8_t>> record = BuildShareRecord(mode, LocalToUtf8(resolved));
  if (!record) {
    std::fprintf(stderr, "VardelShareMenu: the path is too long to share: %s\n", resolved);
    return kShareRefused;
  }
  int rc = HandOverShare(*record);
  // Only a GUI that cannot be reached leads to a notification; the refusals above have already
  // written their reason to standard error.
  if (rc == kShareNoGui) TellNoGui();
  return rc;
}

// Installs or removes the entries for one scope. Removal comes before the program path is looked
// up, so it works even where that path could not be registered.
int Register(bool install, bool system) {
  if (system && geteuid() != 0) {
    std::fprintf(stderr, "VardelShareMenu: --system needs root\n");
    return kShareRefused;
  }
  ShareMenuFolders folders = ShareMenuFolders::For(system ? MenuScope::kSystem : MenuScope::kUser);
  if (system)
    std::printf("Nautilus scripts and Thunar actions exist per user only: run without --system "
                "as each user for them.\n");
  if (!install) {
    ShareMenuRemoval removal = UnregisterShareMenu(folders);
    for (const std::string& name : removal.removed) std::printf("removed %s\n", name.c_str());
    for (const std::string& path : removal.left)
      std::fprintf(stderr, "VardelShareMenu: an entry of ours could not be removed from %s\n",
                   Shown(path).c_str());
    // One entry left behind is enough for a failure code, although the others have been removed
    // and listed.
    return removal.left.empty() ? 0 : kShareRefused;
  }
  std::string program;
  if (GetModulePath(program) != 0) {
    std::fprintf(stderr, "VardelShareMenu: registration failed\n");
    return kShareRefused;
  }
  // Tested before anything is written, so an unsuitable path gets its own explanation and leaves
  // no entries.
  if (!ShareMenuCanCarry(program)) {
    std::fprintf(stderr,
                 "VardelShareMenu: the file managers' entries cannot carry this program's path "
                 "(it holds a control character or a quoting character, or is not UTF-8 text); "
                 "install it in another folder: %s\n",
                 Shown(program).c_str());
    return kShareRefused;
  }
  if (!RegisterShareMenu(folders, program, MenuLanguage())) {
    std::fprintf(stderr, "VardelShareMenu: registration failed\n");
    return kShareRefused;
  }
  return 0;
}

}  // namespace

// Lays out the record as 8 bytes of mode, 4 bytes of path field size, then the path in UTF-16LE
// padded with zeros. An empty path gives a field of zeros only.
std::optional<std::vector<uint8_t>> BuildShareRecord(uint64_t mode, const std::string& utf8_path) {
  std::string units = utf8_path.empty() ? std::string()
                                        : ConvertCharset("utf-8", "utf-16le", utf8_path);
  // A failed conversion comes back unchanged: refuse rather than send the bytes as they are.
  if ((!utf8_path.empty() && units == utf8_path && utf8_path.size() % 2 != 0) ||
      units.size() % 2 != 0)
    return std::nullopt;
  // The 2 bytes are for the terminating zero unit, so the longest accepted path takes
  // kShareRecordPathBytes - 2 bytes.
  if (units.size() + 2 > kShareRecordPathBytes) return std::nullopt;
  std::vector<uint8_t> record;
  record.reserve(kShareRecordSize);
  PutLittleEndian(record, mode, 8);
  // The size of the whole field and not of this path; the reader finds the path's end by its zero
  // unit.
  PutLittleEndian(record, kShareRecordPathBytes, 4);
  record.insert(record.end(), units.begin(), units.end());
  // Adds the terminator and the padding. kShareRecordSize must cover the 12 header bytes and the
  // path field, or this would cut the path short.
  record.resize(kShareRecordSize, 0);
  return record;
}

std::string ShareSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset or relative directory gives an empty path, which ConnectShareWindow turns into "no
  // GUI".
  if (!runtime || runtime[0] != '/') return {};
  return std::string(runtime) + "/vardel/share.sock";
}

namespace {

UniqueFd ConnectShareWindow() {
  std::string path = ShareSocketPath();
  sockaddr_un address{};
  // A path that fills sun_path completely is refused too, as its terminator would not fit.
  if (path.empty() || path.size() >= sizeof address.sun_path) return UniqueFd();
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return UniqueFd();
  return fd;
}

}  // namespace

// Connects and closes again without sending, so the listener sees a connection that carries no
// record.
bool ShareWindowListens() { return static_cast<bool>(ConnectShareWindow()); }

int HandOverShare(const std::vector<uint8_t>& record) {
  UniqueFd fd = ConnectShareWindow();
  if (!fd) return kShareNoGui;
  size_t sent = 0;
  // A stream socket may take only part of the record at a time. Success means that all bytes were
  // handed to the socket; no answer is read from the GUI.
  while (sent < record.size()) {
    ssize_t n = send(fd.Get(), record.data() + sent, record.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kShareNoGui;  // the GUI ended meanwhile
    sent += static_cast<size_t>(n);
  }
  return kShareHandedOver;
}

// Compares the first argument exactly, and checks the argument count before acting. Anything that
// fits no form, such as "--running" with an extra word, ends in Usage.
int ShareMenuMain(int argc, char** argv) {
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--public" || first == "--private") {
    // Exactly one folder: several selected items are refused, as the menu offers nothing then.
    if (argc != 3) return Usage();
    return ShareFolder(first == "--public" ? kShareModePublicMenu : kShareModePrivateMenu,
                       argv[2]);
  }
  if (first == "--running" && argc == 2) return ShareWindowListens() ? 0 : kShareNoGui;
  if (first == "--register" || first == "--unregister") {
    // True only for exactly one extra argument equal to "--system"; the next line then rejects any
    // other word instead of silently registering for the user.
    bool system = argc == 3 && std::string_view(argv[2]) == "--system";
    if (argc > 3 || (argc == 3 && !system)) return Usage();
    return Register(first == "--register", system);
  }
  return Usage();
}
