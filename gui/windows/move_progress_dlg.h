// The progress of a data-folder move: the copy runs on a worker thread while this dialog shows
// how much is copied, and its cancel button asks the copy to stop. The dialog stays until the
// copy has ended (a cancelled copy first removes what it made), so the caller's answer is final.
#pragma once

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "gui/app/folder_copy.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/diy_dialog.h"

class CColorButton;
class CDiyStatic;

class CMoveProgressDlg : public CDiyDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 900;
  static constexpr int kRefreshMs = 100;  // how often the shown figures follow the copy

  explicit CMoveProgressDlg(ILanguages* languages, QWidget* parent = nullptr);

  // Runs copy on a worker thread and the dialog modally until it has ended; its result.
  FolderCopyResult Run(const std::function<FolderCopyResult(FolderCopyProgress&)>& copy);
  // Shows the figures (the screenshots show states without a copy).
  void ShowProgress(uint64_t done, uint64_t total, bool cancelling);
  int Percent() const { return percent_; }
  bool Cancelling() const { return cancelling_; }
  CColorButton* CancelButton() const { return cancel_button_; }

 protected:
  void OnMinimize() override {}
  void paintEvent(QPaintEvent* event) override;
  // The cancel button, Escape, the close button and the window manager all ask the copy to
  // stop; only the end of the copy closes the dialog.
  void reject() override;

 private:
  void Refresh();
  QString Text(const char* key) const;

  CDiyStatic* title_;
  CDiyStatic* count_;
  CColorButton* cancel_button_;
  QTimer refresh_timer_;
  FolderCopyProgress* progress_ = nullptr;
  int percent_ = 0;
  bool cancelling_ = false;
};

// The GUI's copier of data-folder moves: the copy with the progress dialog, on the GUI thread
// whichever thread asks.
class CDialogFolderCopier : public IFolderCopier {
 public:
  using CopyFunction = std::function<FolderCopyResult(const std::string& from,
                                                      const std::string& to,
                                                      FolderCopyProgress& progress)>;
  explicit CDialogFolderCopier(ILanguages* languages, QWidget* owner = nullptr);
  FolderCopyResult Copy(const std::string& from, const std::string& to) override;
  // Tests put their own copy in place of CopyFolderContents.
  void SetCopyFunction(CopyFunction copy) { copy_ = std::move(copy); }

 private:
  FolderCopyResult CopyHere(const std::string& from, const std::string& to);

  ILanguages* languages_;
  QWidget* owner_;
  CopyFunction copy_;
};
