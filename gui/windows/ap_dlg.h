// The Wi-Fi hotspot window: shows whether this PC can be an access point for the phone, starts
// the hotspot (network "vardel", the "HotspotKey" pass phrase), checks that it runs, and stops
// it. The hotspot's commands run on the window's own worker, never on the GUI thread; the
// started flag is process-wide and outlives the window.
#pragma once

#include <memory>
#include <string>

#include "gui/widgets/diy_dialog.h"
#include "gui/windows/ui_bridge.h"
#include "platform/hosted_network.h"

class CColorButton;
class CDiyStatic;
class CVDConfig;
class ILanguages;
class QLabel;

class CApDlg : public CDiyDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 293;
  static constexpr int kStartId = 1126;
  static constexpr int kStopId = 1127;
  static constexpr int kStatusId = 1123;
  static constexpr int kPictureId = 1128;
  static constexpr int kTitleId = 1136;
  static constexpr int kReadyPicture = 331;
  static constexpr int kNotPossiblePicture = 266;

  // The pass phrase comes from config ("HotspotKey"); without one the default is used.
  CApDlg(ILanguages* languages, CVDConfig* config, QWidget* parent = nullptr);
  ~CApDlg() override;

  // Whether the hotspot was started and found running, and not stopped since.
  static bool HostedNetworkStarted();
  static void SetHostedNetworkStarted(bool on);
  // WPA2 takes pass phrases of 8 to 63 printable ASCII characters.
  static bool IsValidKey(const std::string& key);

  void OnStart();
  void OnStop();
  QString StatusKey() const { return status_key_; }
  int StatusPicture() const { return picture_id_; }
  bool Busy() const { return busy_; }

 signals:
  // The status changed after a query, a start or a stop (tests wait for it).
  void StateShown();

 protected:
  void OnMinimize() override {}
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateState();
  void ShowAbility(HotspotAbility ability);
  void SetStatus(const char* key, int picture);
  void LayoutStatus();
  void SetBusy(bool busy);
  CColorButton* MakeButton(int id, const char* key);

  CVDConfig* config_;
  std::shared_ptr<HostedNetwork> network_;
  CColorButton* start_;
  CColorButton* stop_;
  CDiyStatic* status_;
  CDiyStatic* title_;
  QLabel* picture_;
  QString status_key_;
  int picture_id_ = kReadyPicture;
  bool busy_ = false;
  CUIBridge bridge_;  // last member: it goes first, before what its results touch
};
