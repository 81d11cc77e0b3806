// CSyncDlg: the main window's synchronisation page: this PC's role (primary or secondary), the
// folder to keep in sync (inside the data folder), the switch and the log export. The work is
// CSyncLogic's.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <mutex>
#include <string_view>

class CVDConfig;
namespace z {
class CZButton;
class CZRadioButton;
class CZStatic;
class CZToggleButton;
}  // namespace z
class ILanguages;
class IUIData;

class CSyncDlg : public QWidget {
  Q_OBJECT
 public:
  // The outside the page talks to; tests put stand-ins here. A hook left empty keeps the page's
  // own.
  struct Hooks {
    std::function<int(std::string_view key, unsigned type)> message_box;  // IDOK for Yes
    std::function<QString()> pick_folder;  // empty when cancelled
    std::function<QString()> pick_csv;     // empty when cancelled
  };

  CSyncDlg(ILanguages* languages, IUIData* ui_data, CVDConfig* config, QWidget* parent);
  // Synchronisation never outlives the page: stopped, and SyncOn stored as "false".
  ~CSyncDlg() override;

  void SetHooks(Hooks hooks);
  void ApplyLanguage();
  // The stored role, folder and switch state shown again.
  void Refresh();

  void OnPrimary();
  void OnSecondary();
  void OnSelect();
  void OnSyncOnOff();
  void OnOutputLog();
  // The worker's warning that VardelSync does not stay up; closed() once its box is gone. While
  // another box of the page is open, it waits for that one.
  void OnDupIp(std::function<void()> closed);

  z::CZToggleButton* Toggle() const { return toggle_; }
  z::CZRadioButton* Primary() const { return primary_; }
  z::CZRadioButton* Secondary() const { return secondary_; }
  z::CZButton* SelectButton() const { return select_; }
  z::CZButton* OutputButton() const { return output_; }
  z::CZStatic* Status() const { return status_; }
  QLineEdit* PathEdit() const { return path_edit_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int Box(std::string_view key, unsigned type);
  void SwitchOn();
  void SwitchOff();
  void SetRoleAndFolderEnabled(bool enabled);

  ILanguages* languages_;
  IUIData* ui_data_;
  CVDConfig* config_;
  Hooks hooks_;
  int boxes_open_ = 0;
  std::function<void()> dup_ip_waiting_;  // closed() of a warning that waits for the open box
  std::mutex export_lock_;
  bool export_running_ = false;
  z::CZStatic* heading_;
  z::CZToggleButton* toggle_;
  z::CZStatic* status_;
  z::CZStatic* device_label_;
  z::CZRadioButton* primary_;
  z::CZRadioButton* secondary_;
  z::CZStatic* note_;
  z::CZStatic* path_label_;
  QLineEdit* path_edit_;
  z::CZButton* select_;
  z::CZButton* output_;
  QString sync_path_;
};
