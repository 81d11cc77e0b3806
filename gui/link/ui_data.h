// The GUI's one client of the service VardelClient. Windows call the operations of IUIData;
// CUIData turns each into one local frame of the GUI request family, sends it through the
// transport to the service's local port and interprets the reply. It also hands the service's
// pushed device-login question to the main window, watches the network once a second,
// computes the password hash sent at login and posts the e-mail share form.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QString>

#include "common/gui_protocol.h"
#include "gui/app/folder_copy.h"
#include "gui/link/login_record.h"
#include "gui/link/share_record.h"
#include "gui/link/socket_connect.h"

// Result of CUIData::GetLogOnStatus. Service codes without a name of their own, and transport
// failures of the status request (-3, -2, -1, 10060), come back unchanged; 0 means no reply.
enum LoginStatus : int {
  LOGIN_STATUS_ONLINE = 1,        // service code 0
  LOGIN_STATUS_OFFLINE = 2,       // 4127 (also set by the main window when the network goes)
  LOGING_STATUS_LOGING = 3,       // set by the main window while a login runs
  LOGIN_STATUS_IDORPW_ERROR = 4,  // 4096, 4097
  LOGIN_STATUS_CONNNETWORK = 5,   // 4122
  LOGIN_STATUS_WRONGWORD = 7,     // 4132
};
// The status for a service code of the login-status reply.
int MapLoginStatus(uint32_t service_code);

// Result of CUIData::GetTransState. Transport failures of its requests (-3, -2, -1, 10060) come
// back unchanged, as from GetLogOnStatus; 0 means a reply that could not be read.
enum TransState : int {
  TRANS_STATE_NO_REPLY = 0,
  TRANS_STATE_NO_MOBILE = 1,    // no mobile client linked
  TRANS_STATE_IDLE = 2,         // a mobile client is linked, nothing is transferred
  TRANS_STATE_TRANSFER = 3,     // transfer sessions are open
  TRANS_STATE_DOWNLOADS = 4,    // downloads counted while no session is open
};

// The pushed device-login question, as the main window and the connection dialog show it.
struct ConnectRequest {
  std::string device_name;  // the device's name text (local code set), at most 63 bytes
  std::string second_text;  // the device's second text as sent, at most 63 bytes
  uint32_t request_id = 0;  // the push's id
  uint32_t age = 0;         // seconds since the question arrived, counted by the main window
};

// The user's answer to a ConnectRequest.
struct ConnectAnswer {
  uint32_t request_id = 0;
  bool accepted = false;
};

class CVDConfig;
class ILanguages;

// Who runs the copy of a data-folder move. The GUI shows a progress dialog with a cancel
// button; without one the copy runs on the caller's thread.
class IFolderCopier {
 public:
  virtual ~IFolderCopier() = default;
  virtual FolderCopyResult Copy(const std::string& from, const std::string& to) = 0;
};

// What the data-folder steps take from their owner; any pointer may be null (no language: the
// English name; no configuration: the synchronisation folder is left alone).
struct DataFolderServices {
  ILanguages* languages = nullptr;
  CVDConfig* config = nullptr;
  IFolderCopier* copier = nullptr;
};

// Programs and files of the data-folder steps; empty means the installation's own. Tests point
// them at their own.
struct DataFolderSettings {
  std::string gio = "gio";  // a bare name is taken from the system folders
  std::string command_tool;  // program folder + "/Vardel_Cmd"
  std::string help_folder;   // installation folder + "/share/doc/vardel"
  std::string icon_file;     // installation folder + "/share/icons/hicolor/256x256/apps/vardel.png"
};
DataFolderSettings& GetDataFolderSettings();

// Results of CUIData::ShareByEmail.
inline constexpr int kEmailSent = 0;
inline constexpr int kEmailNoServer = 1;  // no web host is set: nothing was sent
inline constexpr int kEmailFailed = 2;    // the post failed: no answer from the web host
inline constexpr int kEmailRefused = 3;   // the page answered, but other than 200

// Results of CUIData::SetDefShare and CUIData::CheckSharePath.
inline constexpr int kMoveRefused = -1;     // system folder, remote service, or the copy failed
inline constexpr int kMoveSamePlace = 1;    // the current place, or a place inside it
inline constexpr int kMoveCancelled = 1223;
inline constexpr int kMoveTrashFailed = -2;  // moved, but the old folder stayed

// The six paths of a data folder (local code set): the folder, then its pictures, music, video,
// documents and instant-upload folders. The one place that lays them out.
DefShareInfo BuildDefSharePaths(const std::string& folder);
// Folder lists travel as lines: a path holding CR or LF would name other folders there.
bool HasLineBreak(std::string_view path);

// The names of the help file in the data folder, by language (kLang...).
const char* HelpFileName(int language);
// True when the "My Vardel" place is registered and points at folder.
bool ReadNamespaceTarget(const std::string& folder);

class IUIDataCallBack {
 public:
  virtual ~IUIDataCallBack() = default;
  virtual void OnShareItem(const std::string& folder) = 0;
  // One row of the transfer log, its file name in the local code set.
  virtual void OnTransLogItem(const TransLogItem& item) = 0;
  virtual void OnPathItem(const std::string& entry) = 0;
  // On a thread of the transport; the request is valid during the call only.
  virtual void OnConnectRequest(const ConnectRequest& request) = 0;
  // On the network-check thread, every interval.
  virtual void OnNetworkDown() = 0;
  virtual void OnNetworkUp() = 0;
};

// Called by the login dialog.
class ICLoginDlgCallback {
 public:
  virtual ~ICLoginDlgCallback() = default;
  // The record holds a typed password, which still has to be hashed.
  virtual void OnLogin(LoginRecord& record, bool hash_needed) = 0;
  virtual void OnLoginCancel() = 0;
  virtual void OnLoginQuit() = 0;
  // The record holds the remembered hash (record.password_is_hash).
  virtual void OnLoginRemembered(LoginRecord& record) = 0;
};

// Called by the connection-request dialog: OK accepts, cancel and closing refuse.
class IConnectDlgCallBack {
 public:
  virtual ~IConnectDlgCallBack() = default;
  virtual void OnConnectAnswer(const ConnectAnswer& answer) = 0;
};

class IUIData {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  virtual void SetCallBack(IUIDataCallBack* callback) = 0;
  virtual void ClearCallBack() = 0;
  virtual int LogOn(LoginRecord& record, bool hash_needed) = 0;
  virtual void Logout() = 0;
  virtual int GetLogOnInfo(LoginRecord& record) = 0;
  virtual int GetShare() = 0;
  virtual bool SetShare(const std::vector<std::string>* add,
                        const std::vector<std::string>* remove) = 0;
  virtual int GetLogOnStatus() = 0;
  virtual int GetTransState() = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual int GetTransLog() = 0;
  virtual int GetPath(const std::string& folder) = 0;
  virtual int GetSysType() = 0;
  virtual int AnswerDeviceLogin(const ConnectAnswer& answer) = 0;
  virtual int SetPwd(const std::string& text) = 0;
  virtual int GetPwd(std::string& text) = 0;
  virtual int GetAutoTiding(bool& on) = 0;
  virtual int SetAutoTiding(bool on) = 0;
  virtual int Exec() = 0;
  virtual void GetLocalShares(std::list<ShareRecord>& shares) = 0;
  virtual bool AddShare(const ShareRecord& record, std::string* share_code) = 0;
  virtual bool ModifyShare(const ShareRecord& record) = 0;
  virtual int ShareByEmail(const ShareRecord& record) = 0;
  virtual bool GetDefShare(QString& folder, bool create) = 0;
  virtual int SetDefShare(const std::string& folder) = 0;
  virtual void RefreshShareFolder() = 0;

 protected:
  virtual ~IUIData() = default;
};

class CUIData final : public IUIData, public ISocketConnectCallback {
 public:
  // The process-wide object, created on first use, with one more reference; null when it
  // cannot be made.
  static CUIData* GetInstance();

  int AddRef() override;
  int Release() override;
  void SetCallBack(IUIDataCallBack* callback) override;
  void ClearCallBack() override;

  // Queues the 71-byte login frame; the result comes through GetLogOnStatus. The password is
  // hashed unless the record holds the remembered hash and no hash is asked for; the hash is
  // written back into the record. Returns 0.
  int LogOn(LoginRecord& record, bool hash_needed) override;
  void Logout() override;
  // The account and stored hash from the service (the cached record when there is no reply).
  int GetLogOnInfo(LoginRecord& record) override;
  // Reads the shared folders into the list and hands each to OnShareItem.
  int GetShare() override;
  // Edits the shared-folder list and sends the whole list. True when the service stored it;
  // otherwise (no answer, a failure, a folder name holding a line break: nothing is then sent)
  // the list stays as it was.
  bool SetShare(const std::vector<std::string>* add,
                const std::vector<std::string>* remove) override;
  int GetLogOnStatus() override;
  int GetTransState() override;
  void SetHost(const std::string& host) override;
  int GetTransLog() override;
  int GetPath(const std::string& folder) override;
  // The system type the service reports, asked for once (2 when it does not answer).
  int GetSysType() override;
  int AnswerDeviceLogin(const ConnectAnswer& answer) override;
  // The local access password, at most 31 bytes; a longer text is refused with -1 and
  // nothing is sent. 0 when sent.
  int SetPwd(const std::string& text) override;
  int GetPwd(std::string& text) override;
  int GetAutoTiding(bool& on) override;
  // The service answers the switch with nothing: 0 when the frame was sent, else -1.
  int SetAutoTiding(bool on) override;
  int Exec() override;
  void GetLocalShares(std::list<ShareRecord>& shares) override;
  // share_code receives the public share code (at most 10 bytes) when given. A folder path
  // longer than 255 bytes does not fit the request and is refused (false, nothing sent).
  bool AddShare(const ShareRecord& record, std::string* share_code) override;
  bool ModifyShare(const ShareRecord& record) override;
  // Posts the e-mail form to <web host>/vardel/shareEmail.html; kEmail... .
  int ShareByEmail(const ShareRecord& record) override;

  // --- The data folder and its five media folders.
  // Reads the six paths from the service; folder gets the data folder. With create, a data
  // folder the service names as empty becomes ~/Vardel (folder then names it) and the folder is
  // decorated. Without an answer nothing changes, folder is left as it was and the result is
  // false: no answer is not "no data folder".
  bool GetDefShare(QString& folder, bool create) override;
  // Moves the data folder to folder (the old one's contents are copied there and the old one
  // goes to the trash) and sends the six new paths. 0 when done, or kMove... : refused (also a
  // folder name holding a line break), same place and cancelled send nothing; a failed trash
  // still sends.
  int SetDefShare(const std::string& folder) override;
  // Decorates the data folder again and registers the "My Vardel" place again.
  void RefreshShareFolder() override;
  void SetDataFolderServices(const DataFolderServices& services);
  // The six paths as last read or sent: data folder, pictures, music, video, documents,
  // instant uploads.
  DefShareInfo DefShareFolders() const;

  // The steps, named as the windows know them.
  void BuildDefShareInfo(DefShareInfo& body, const std::string& folder);
  void CreateMediaFolders(const DefShareInfo& body);
  void RefreshDefaultFolder(bool force);
  // parent: the folder that is to hold new_folder, ending with "/".
  int CheckSharePath(const std::string& parent, const std::string& new_folder);
  void WriteDesktopIni();
  void CopyHelpFile();
  bool AddShellIcon(bool force);
  // Runs the program with the arguments and waits for it. It needs no root here (the places
  // are the user's own files), so no explanation box is shown; true when it ran.
  bool RunCommandToolElevated(const std::string& program, const std::vector<std::string>& args,
                              const std::string& message);

  // One request of the given type; the reply body, empty when there was no reply, the reply
  // had another type or no body.
  std::vector<uint8_t> SendRequest(uint16_t type, const std::vector<uint8_t>& body = {});
  // The 22-character login hash of a password; nullopt when it cannot be made.
  static std::optional<std::string> HashPassword(const std::string& password);
  std::string Host() const;
  // The shared-folder list as last read or edited.
  std::vector<std::string> SharedFolders() const { return shared_folders_; }
  int LastLoginCode() const { return last_login_code_; }

  // ISocketConnectCallback
  bool OnReceive(const uint8_t* frame, size_t length) override;
  void OnError(uint16_t tag, int kind) override;

  // Use GetInstance; tests make their own. Starts the send thread, the call-back listener
  // and the network check. The service's system type is asked for by the first GetSysType,
  // never here: the object is made on the GUI thread, which must not wait for the service.
  CUIData();
  ~CUIData() override;

 private:
  // The reply body; nullopt when there was no reply or it had another type. code gets the
  // transport's result.
  std::optional<std::vector<uint8_t>> Exchange(uint16_t type, const std::vector<uint8_t>& body,
                                               int& code);
  IUIDataCallBack* Callback();
  void CheckNetThread();
  bool SendCancel(const ShareRecord& record, uint16_t mode, bool with_friends);

  int ref_count_ = 0;
  std::mutex callback_lock_;
  IUIDataCallBack* callback_ = nullptr;
  LoginRecord account_;
  std::vector<std::string> shared_folders_;
  std::atomic<int> last_login_code_{0};
  std::unique_ptr<CSocketConnect> transport_;
  mutable std::mutex host_lock_;
  std::string host_ = "127.0.0.1";
  std::once_flag sys_type_once_;
  std::atomic<int> sys_type_{2};
  std::mutex net_lock_;
  std::condition_variable net_event_;
  bool net_stop_ = false;
  std::thread net_thread_;

  mutable std::mutex folders_lock_;
  DefShareInfo def_folders_;  // local code set
  DataFolderServices folder_services_;
};
