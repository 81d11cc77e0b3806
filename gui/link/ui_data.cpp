/*
 * Carries the GUI's operations to the service and turns the answers into status values, filled
 * records and call-backs to the window. Requests that need an answer pass through Exchange, which
 * frames the body, waits for the transport and checks the reply type. A login is only posted and
 * its outcome polled later, and the e-mail share goes over HTTP instead. The transport's listener
 * and the network-check thread both reach the window through Callback. GetShare fills the folder
 * list that SetShare edits and sends whole, so the list has to be read before it is edited.
 */
#include "gui/link/ui_data.h"

#include <QString>

#include <algorithm>
#include <array>

#include "common/frame.h"
#include "common/gui_protocol.h"
#include "common/http_client.h"
#include "common/share_protocol.h"
#include "common/wire.h"
#include "gui/app/gui_platform.h"
#include "gui/app/password_hash.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"

namespace {

constexpr const char* kShareEmailPage = "/vardel/shareEmail.html";

// Guards the pointer g_instance and its replacement, not the state inside the object.
std::mutex g_instance_lock;
std::unique_ptr<CUIData> g_instance;

// The lines of a folder-list body.
std::vector<std::string> SplitLines(const std::vector<uint8_t>& body) {
  return SplitFolderList(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

// Counts bytes, not characters; a text of exactly the limit is returned whole.
std::string CutTo(std::string text, size_t bytes) {
  if (text.size() > bytes) text.resize(bytes);
  return text;
}

// The friends of a share request, in the record's order.
std::vector<std::string> Friends(const ShareRecord& record) {
  std::vector<std::string> friends;
  for (const auto& [account, unused] : record.friends) friends.push_back(account);
  return friends;
}

std::string FormValue(const std::string& utf8) {
  return CVDUtil::UrlEncode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())))
      .toStdString();
}

}  // namespace

bool HasLineBreak(std::string_view path) {
  return path.find_first_of("\r\n") != std::string_view::npos;
}

// Service code 0 becomes LOGIN_STATUS_ONLINE (1), so this never returns 0 and GetLogOnStatus can
// use 0 for "no reply". For example 4097 gives 4, while a code without a case, such as 5000, comes
// back as 5000.
int MapLoginStatus(uint32_t service_code) {
  switch (service_code) {
    case 0:
      return LOGIN_STATUS_ONLINE;
    case 4127:
      return LOGIN_STATUS_OFFLINE;
    case 4096:
    case 4097:
      return LOGIN_STATUS_IDORPW_ERROR;
    case 4122:
      return LOGIN_STATUS_CONNNETWORK;
    case 4132:
      return LOGIN_STATUS_WRONGWORD;
    default:
      return static_cast<int>(service_code);
  }
}

// Each call adds a reference, the first one included, so each needs its own Release. The reference
// is taken under the lock that also guards creation, so two first callers get the same object.
CUIData* CUIData::GetInstance() {
  std::lock_guard lock(g_instance_lock);
  if (!g_instance) g_instance = std::make_unique<CUIData>();
  g_instance->AddRef();
  return g_instance.get();
}

CUIData::CUIData() : transport_(std::make_unique<CSocketConnect>()) {
  // The receiver is set before the listener starts, so a push that arrives at once already finds
  // it. Both threads start in the constructor's body, when every member they may use has been
  // built.
  transport_->SetCallback(this);
  transport_->StartListener();
  net_thread_ = std::thread(&CUIData::CheckNetThread, this);
}

// Must not run on the network-check thread, for instance through a last Release inside
// OnNetworkUp: a thread cannot join itself.
CUIData::~CUIData() {
  VDLOG_TRACE("CUIData::~CUIData() begin");
  {
    std::lock_guard lock(net_lock_);
    // Set under the lock, so the change cannot fall between the thread's test of the flag and its
    // going to sleep, where the notification would be lost.
    net_stop_ = true;
  }
  net_event_.notify_all();
  VDLOG_TRACE("CUIData::~CUIData():WaitForSingleObject(m_hCheckNetThread, INFINITE);");
  // Waits for a round already running, with its call-back, to finish.
  if (net_thread_.joinable()) net_thread_.join();
  // The transport's threads call back into this object: end them before anything else goes.
  transport_.reset();
  VDLOG_TRACE("CUIData::~CUIData() end");
}

int CUIData::AddRef() {
  return ++ref_count_;
}

int CUIData::Release() {
  int count = --ref_count_;
  if (count <= 0) {
    // Declared outside the locked block, so the object is destroyed after g_instance_lock is
    // released. The destructor joins threads and may take a while, and GetInstance would be
    // blocked for that time.
    std::unique_ptr<CUIData> doomed;
    {
      std::lock_guard lock(g_instance_lock);
      if (g_instance.get() == this) doomed = std::move(g_instance);
    }
    // An object made outside GetInstance belongs to its maker.
  }
  // A local copy is returned because this object, with its counter, may be gone by now.
  return count;
}

void CUIData::SetCallBack(IUIDataCallBack* callback) {
  std::lock_guard lock(callback_lock_);
  callback_ = callback;
}

void CUIData::ClearCallBack() { SetCallBack(nullptr); }

// The lock covers reading the pointer, not the call made through it. A window can therefore call
// SetCallBack from inside a call-back without blocking on a mutex its own thread holds.
IUIDataCallBack* CUIData::Callback() {
  std::lock_guard lock(callback_lock_);
  return callback_;
}

// Returns a copy, so a request under way keeps its host when SetHost runs on another thread.
std::string CUIData::Host() const {
  std::lock_guard lock(host_lock_);
  return host_;
}

void CUIData::SetHost(const std::string& host) {
  std::lock_guard lock(host_lock_);
  host_ = host;
}

// An absent result with code kLinkOk means the service answered with a reply too short for a
// header or of another type. Callers that must tell this from an unreachable service look at code
// first. A reply with a header alone gives an empty body, not an absent one.
std::optional<std::vector<uint8_t>> CUIData::Exchange(uint16_t type,
                                                      const std::vector<uint8_t>& body,
                                                      int& code) {
  std::optional<std::vector<uint8_t>> frame = BuildFrame(type, 0, body);
  if (!frame) {
    code = kLinkSendFailed;
    return std::nullopt;
  }
  std::vector<uint8_t> reply;
  code = transport_->SendRequest(Host(), *frame, reply);
  if (code != kLinkOk || reply.size() < kMsgHeaderSize) return std::nullopt;
  if (DecodeMsgHeader(reply.data()).opcode != type) return std::nullopt;  // another type: dropped
  return std::vector<uint8_t>(reply.begin() + kMsgHeaderSize, reply.end());
}

// Folds every failure into an empty body, so it suits requests where an empty answer and no answer
// are treated alike. GetShare and the status requests use Exchange because they need the
// difference.
std::vector<uint8_t> CUIData::SendRequest(uint16_t type, const std::vector<uint8_t>& body) {
  int code = 0;
  return Exchange(type, body, code).value_or(std::vector<uint8_t>{});
}

std::optional<std::string> CUIData::HashPassword(const std::string& password) {
  return PasswordDigest(password, CVDUtil::GetCryptSalt());
}

int CUIData::LogOn(LoginRecord& record, bool hash_needed) {
  // hash_needed wins over the record's flag, so a caller passing a remembered hash must pass false
  // or the hash is hashed again.
  if (hash_needed || !record.password_is_hash) {
    std::optional<std::string> hash = HashPassword(record.password);
    // When no hash can be made the typed text is replaced by an empty one, so it does not go into
    // the frame in plain form.
    record.password = hash.value_or("");
    record.password_is_hash = hash.has_value();
  }
  transport_->PostRequest(Host(), EncodeLogOnFrame({record.account, record.password}));
  return 0;
}

void CUIData::Logout() {
  VDLOG_TRACE("CUIData::Logout() begin");
  SendRequest(op::Show_LogOut);
  VDLOG_TRACE("CUIData::Logout() end");
}

int CUIData::GetLogOnInfo(LoginRecord& record) {
  if (std::optional<LogOnInfo> info = DecodeLogOnInfo(SendRequest(op::Show_GetLogOnInfo))) {
    account_.account = info->user;
    account_.password = info->psw;
    // The flags follow from the texts: a stored password counts as a hash, and remember needs both
    // an account and a password.
    account_.password_is_hash = !account_.password.empty();
    account_.remember = !account_.account.empty() && !account_.password.empty();
  }
  record = account_;
  return 0;
}

int CUIData::GetShare() {
  int code = 0;
  std::optional<std::vector<uint8_t>> body = Exchange(op::Show_GetShare, {}, code);
  if (!body) return 0;  // no reply: the list stays as it was
  // Cleared only after a reply has come; an empty body is a reply too, and clears the list.
  shared_folders_.clear();
  IUIDataCallBack* callback = Callback();
  for (const std::string& line : SplitLines(*body)) {
    // The limit applies to the UTF-8 bytes, before the conversion to the local code set.
    std::string folder = Utf8ToLocal(CutTo(line, kMaxFolderPathText));
    // The list is kept even without a call-back: a later SetShare sends it whole.
    shared_folders_.push_back(folder);
    if (callback) callback->OnShareItem(folder);
  }
  return 0;
}

// Additions run before removals, so a folder named in both ends up out. With the list {A, B}, add
// {B, C} and remove {A}, B is not doubled and {B, C} is sent. A null pointer means no change of
// that kind.
bool CUIData::SetShare(const std::vector<std::string>* add, const std::vector<std::string>* remove) {
  // Kept as it was unless the service takes the new list.
  std::vector<std::string> before = shared_folders_;
  if (add)
    for (const std::string& folder : *add)
      if (std::find(shared_folders_.begin(), shared_folders_.end(), folder) ==
          shared_folders_.end())
        shared_folders_.push_back(folder);
  if (remove)
    for (const std::string& folder : *remove)
      shared_folders_.erase(std::remove(shared_folders_.begin(), shared_folders_.end(), folder),
                            shared_folders_.end());
  std::vector<std::string> utf8;
  for (const std::string& folder : shared_folders_) {
    // The list travels as lines: a name holding a line break would share other folders.
    if (HasLineBreak(folder)) {
      shared_folders_ = std::move(before);
      return false;
    }
    utf8.push_back(LocalToUtf8(folder));
  }
  // The whole list or nothing: a list cut to fit a frame would unshare the rest.
  std::string text = BuildFolderList(utf8).text;
  std::optional<uint32_t> result =
      DecodeCodeReply(SendRequest(op::Show_SetShare, {text.begin(), text.end()}));
  // Only a readable answer of 0 keeps the edit; any other code, or none, restores the earlier
  // list.
  if (result && *result == 0) return true;
  shared_folders_ = std::move(before);
  return false;
}

int CUIData::GetLogOnStatus() {
  int code = 0;
  std::optional<std::vector<uint8_t>> body = Exchange(op::Show_LogOnStatues, {}, code);
  if (code != kLinkOk) return code;  // the transport's failure, passed through
  std::optional<uint32_t> reply = body ? DecodeCodeReply(*body) : std::nullopt;
  if (!reply) return 0;
  uint32_t service_code = *reply;
  // Keeps the service's raw code for LastLoginCode, since mapping loses detail: 4096 and 4097 both
  // become 4.
  last_login_code_ = static_cast<int>(service_code);
  return MapLoginStatus(service_code);
}

int CUIData::GetTransState() {
  // A failed connection is passed through as the status request passes it: the poll backs off
  // only when both report the service unreachable.
  int code = 0;
  std::optional<std::vector<uint8_t>> body = Exchange(op::Show_GetIsMobileLinked, {}, code);
  if (code != kLinkOk) return code;
  std::optional<uint32_t> linked = body ? DecodeCodeReply(*body) : std::nullopt;
  if (!linked) return TRANS_STATE_NO_REPLY;
  // Zero means linked in this reply. The counters are asked for only then, so an unlinked mobile
  // costs one request.
  if (*linked != 0) return TRANS_STATE_NO_MOBILE;
  body = Exchange(op::Show_GetIsTraning, {}, code);
  if (code != kLinkOk) return code;
  std::optional<TransCounters> counters = body ? DecodeTransCounters(*body) : std::nullopt;
  if (!counters) return TRANS_STATE_NO_REPLY;
  // Sessions are tested first: 1 session with 3 downloads reports TRANS_STATE_TRANSFER.
  if (counters->sessions != 0) return TRANS_STATE_TRANSFER;
  if (counters->downloads != 0) return TRANS_STATE_DOWNLOADS;
  return TRANS_STATE_IDLE;
}

int CUIData::GetTransLog() {
  std::vector<uint8_t> body = SendRequest(op::Show_GetTransLog);
  IUIDataCallBack* callback = Callback();
  if (!callback) return 0;
  for (TransLogItem& item : DecodeTransLog(body)) {
    item.file = Utf8ToLocal(item.file);
    callback->OnTransLogItem(item);
  }
  return 0;
}

int CUIData::GetPath(const std::string& folder) {
  std::string path = folder.empty() ? std::string() : LocalToUtf8(folder);
  std::vector<uint8_t> body = SendRequest(op::Show_GetPath, {path.begin(), path.end()});
  IUIDataCallBack* callback = Callback();
  if (!callback) return 0;
  for (const std::string& line : SplitLines(body)) callback->OnPathItem(Utf8ToLocal(line));
  return 0;
}

int CUIData::GetSysType() {
  // The first call uses up the flag even if no answer comes, so the initial 2 then stays for the
  // life of the object. Callers on other threads wait until that first request ends.
  std::call_once(sys_type_once_, [this] {
    if (std::optional<uint32_t> type = DecodeCodeReply(SendRequest(op::Show_GetSysType)))
      sys_type_ = static_cast<int>(*type);
  });
  return sys_type_;
}

int CUIData::AnswerDeviceLogin(const ConnectAnswer& answer) {
  // The id is the one OnReceive took from the push, which ties the answer to its question.
  transport_->SendReply(answer.request_id, answer.accepted ? kAnswerAccepted : kAnswerRefused);
  return 0;
}

int CUIData::SetPwd(const std::string& text) {
  // The array holds 32 bytes: 31 characters pass, 32 are refused.
  if (text.size() >= kShowTextSize) return -1;  // would not keep its terminator
  std::array<uint8_t, kShowTextSize> body = EncodeShowText(text);
  SendRequest(op::Show_SetPwd, {body.begin(), body.end()});
  return 0;
}

int CUIData::GetPwd(std::string& text) {
  std::vector<uint8_t> body = SendRequest(op::Show_GetPwd);
  // A shorter body is read as far as it goes.
  text = *DecodeShowText(ZeroPadded<kShowTextSize>(body));
  return 0;
}

int CUIData::GetAutoTiding(bool& on) {
  std::vector<uint8_t> body = SendRequest(op::Show_GetAutoTiding);
  // Without an answer the caller's value is left untouched.
  if (body.empty()) return -1;
  on = body[0] == '1';
  return 0;
}

int CUIData::SetAutoTiding(bool on) {
  // The service stores the switch without a reply: the send is all there is to report.
  std::optional<std::vector<uint8_t>> frame = BuildFrame(
      op::Show_SetAutoTiding, 0, std::vector<uint8_t>{static_cast<uint8_t>(on ? '1' : '0')});
  // A frame that could not be built ends the test before it is dereferenced, and gives -1 as a
  // failed send does.
  return frame && transport_->SendOnly(Host(), *frame) == kLinkOk ? 0 : -1;
}

int CUIData::Exec() {
  std::string program = CVDUtil::GetInstallDir(true) + "/Vardel";
  std::vector<uint8_t> body = EncodeExecRequest({GuiLoginSession()->ActiveSessionId(), program});
  // Any non-empty reply counts as success; its content is not read.
  return SendRequest(op::Show_Exec, body).empty() ? -1 : 1;
}

void CUIData::GetLocalShares(std::list<ShareRecord>& shares) { LoadShareList(shares); }

bool CUIData::AddShare(const ShareRecord& record, std::string* share_code) {
  // A path that does not fit is refused: a cut path would share another folder.
  std::optional<std::vector<uint8_t>> body = EncodeShareRequest(
      {record.mode, static_cast<uint32_t>(record.time), record.path, record.description,
       Friends(record)});
  if (!body) return false;
  std::vector<uint8_t> reply = SendRequest(op::Share_ReQuest, *body);
  if (reply.empty()) return false;
  // A shorter reply is read as far as it goes, the rest as zero.
  ShareReply answer = *DecodeShareReply(ZeroPadded<kShareReplySize>(reply));
  // Filled before the result is judged, so it is written on a refusal as well; it stays untouched
  // only when there was no reply or nothing was sent.
  if (share_code) *share_code = answer.key;
  return answer.result == 0;
}

bool CUIData::SendCancel(const ShareRecord& record, uint16_t mode, bool with_friends) {
  std::optional<std::vector<uint8_t>> body = EncodeCancelRequest(
      {record.path, mode, with_friends ? Friends(record) : std::vector<std::string>{}});
  if (!body) return false;
  std::vector<uint8_t> reply = SendRequest(op::Share_CancleReQuest, *body);
  if (reply.empty()) return false;
  return *DecodeCancelReply(ZeroPadded<kCancelReplySize>(reply)) == 0;
}

bool CUIData::ModifyShare(const ShareRecord& record) {
  if (record.mode == kShareModeBoth) {
    // Private and public at once: the private part with its friends, then the public part.
    if (!SendCancel(record, kShareModePrivate, true)) return false;
    return SendCancel(record, kShareModePublic, false);
  }
  return SendCancel(record, record.mode, true);
}

int CUIData::ShareByEmail(const ShareRecord& record) {
  std::string server = GetLinkSettings().web_server;
  if (server.empty()) return kEmailNoServer;
  std::string friends;
  for (const auto& [account, unused] : record.friends) friends += LocalToUtf8(account) + ";";
  // Drops the last separator: "a;b;" becomes "a;b".
  if (!friends.empty()) friends.pop_back();
  // Done before the encoding, which would turn the line feeds into escapes that this replacement
  // no longer finds.
  std::string body = CVDUtil::ReplaceAll(record.description, "\n", "<br/>");
  // Every value is percent-encoded, so that an address holding "&" or "=" cannot add fields.
  std::string form = "email=" + FormValue(friends) + "&title=Vardel&body=" + FormValue(body);
  CHttpClient client(GetLinkSettings().http_connect_timeout_ms);
  std::string reply;
  long status = 0;
  const int posted = client.Post(server + kShareEmailPage, form.c_str(), reply, &status);
  if (posted != kPostOk) {
    VDLOG_WARNING("the e-mail share was not posted (%d)", posted);
    return kEmailFailed;
  }
  // The status is meaningful only here, once the post itself has succeeded.
  if (status != 200) {
    VDLOG_WARNING("the e-mail share was refused: HTTP status %ld", status);
    return kEmailRefused;
  }
  return kEmailSent;
}

bool CUIData::OnReceive(const uint8_t* frame, size_t length) {
  // Only the device-login question is taken, and only while a window can ask the user.
  std::optional<AskDeviceLogin> push = DecodeAskDeviceLogin({frame, length});
  if (!push) return false;
  IUIDataCallBack* callback = Callback();
  if (!callback) return false;
  ConnectRequest request;
  // Converted first and cut afterwards, so the 63 bytes are counted in the local code set.
  request.device_name = CutTo(Utf8ToLocal(push->info.device_name), 63);
  request.second_text = CutTo(push->info.second_text, 63);
  request.request_id = push->id;
  request.age = 0;
  callback->OnConnectRequest(request);
  return true;
}

void CUIData::OnError(uint16_t, int) {}

void CUIData::CheckNetThread() {
  for (;;) {
    {
      std::unique_lock lock(net_lock_);
      // Returns true only when a stop is asked for, even if that happened before the wait began; a
      // timeout gives false and leads to the check. The first check thus comes one interval after
      // the start, and the interval is read anew each round.
      if (net_event_.wait_for(lock, GetLinkSettings().network_check_interval,
                              [this] { return net_stop_; }))
        return;
    }
    // The lock has been released here, so the destructor can set the stop flag while the check or
    // a call-back is running.
    bool alive = CVDUtil::IsNetworkAlive();
    if (IUIDataCallBack* callback = Callback()) {
      if (alive)
        callback->OnNetworkUp();
      else
        callback->OnNetworkDown();
    }
  }
}
