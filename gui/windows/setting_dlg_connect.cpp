// The main window's part in a phone's connection question: the questions wait in a list under
// the window's lock, one dialog shows one question at a time, a question that waits too long is
// refused, and every answer goes back on the question's own connection.
#include "gui/app/vd_log.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/connect_dlg.h"
#include "gui/windows/setting_dlg.h"

size_t CSettingDlg::PendingConnectRequests() {
  std::lock_guard guard(connect_lock_);
  return pending_requests_.size();
}

void CSettingDlg::OnConnectRequest(const ConnectRequest& request) {
  {
    std::lock_guard guard(connect_lock_);
    current_request_ = request;
  }
  _AddConnectRequest(request);
}

void CSettingDlg::_AddConnectRequest(const ConnectRequest& request) {
  {
    std::lock_guard guard(connect_lock_);
    for (const ConnectRequest& pending : pending_requests_)
      if (pending.request_id == request.request_id) return;
    ConnectRequest copy = request;
    copy.age = 0;
    pending_requests_.push_back(copy);
  }
  // One dialog at a time: a question that comes while one shows waits for it to close.
  if (connect_dlg_open_) return;
  ShowPendingConnectRequests();
}

std::optional<ConnectRequest> CSettingDlg::TakeOldestRequest() {
  std::optional<ConnectRequest> taken;
  {
    std::lock_guard guard(connect_lock_);
    if (pending_requests_.empty()) return std::nullopt;
    taken = pending_requests_.front();
    pending_requests_.pop_front();
    if (!pending_requests_.empty()) return taken;
  }
  StopTrayAnimation();
  m_iMobileStatic = TRANS_STATE_NO_MOBILE;
  return taken;
}

void CSettingDlg::ShowPendingConnectRequests() {
  if (connect_dlg_open_) return;
  while (std::optional<ConnectRequest> request = TakeOldestRequest()) {
    if (ending_) return;
    _ShowConnectDlg(*request);
  }
}

void CSettingDlg::_ShowConnectDlg(const ConnectRequest& request) {
  connect_dlg_open_ = true;
  {
    CConnectDlg dialog(languages_);
    dialog.SetRequest(request);
    dialog.SetCallBack(this);
    dialog.DoModal();
  }
  connect_dlg_open_ = false;
}

void CSettingDlg::OnConnectAnswer(const ConnectAnswer& answer) {
  VDLOG_INFO("connection request %u answered %d", answer.request_id, int(answer.accepted));
  if (ui_data_ == nullptr) return;
  IUIData* ui = ui_data_;
  bridge_.RunRequest([ui, answer] { ui->AnswerDeviceLogin(answer); }, [] {});
}

void CSettingDlg::ConnectRequestTimerProc() {
  std::vector<ConnectAnswer> refused;
  {
    std::lock_guard guard(connect_lock_);
    if (pending_requests_.empty()) return;
    for (auto it = pending_requests_.begin(); it != pending_requests_.end();) {
      if (++it->age > static_cast<uint32_t>(times_.connect_max_age)) {
        refused.push_back({it->request_id, false});
        it = pending_requests_.erase(it);
      } else {
        ++it;
      }
    }
    if (pending_requests_.empty()) m_iMobileStatic = TRANS_STATE_NO_MOBILE;
  }
  for (const ConnectAnswer& answer : refused) {
    VDLOG_INFO("connection request %u expired", answer.request_id);
    OnConnectAnswer(answer);
  }
}
