// A request object that answers every request with nothing: failed, empty or 0. Stand-ins of
// the service (tests, the screenshot tool) derive from it and answer only what they show.
#pragma once

#include "gui/link/ui_data.h"

// Gives constant answers and keeps no state, so a derived class overrides only the calls whose
// results it wants to show. Nothing is stored, sent or called back, and the arguments passed by
// reference stay exactly as the caller set them.
class NullUIData : public IUIData {
 public:
  // Constant counts: Release never deletes the object, so whoever created it must also end its
  // life.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  void SetCallBack(IUIDataCallBack*) override {}
  void ClearCallBack() override {}
  int LogOn(LoginRecord&, bool) override { return 0; }
  void Logout() override {}
  int GetLogOnInfo(LoginRecord&) override { return 0; }
  int GetShare() override { return 0; }
  bool SetShare(const std::vector<std::string>*, const std::vector<std::string>*) override {
    return false;
  }
  int GetLogOnStatus() override { return 0; }
  int GetTransState() override { return 0; }
  void SetHost(const std::string&) override {}
  int GetTransLog() override { return 0; }
  int GetPath(const std::string&) override { return 0; }
  int GetSysType() override { return 2; }
  int AnswerDeviceLogin(const ConnectAnswer&) override { return 0; }
  int SetPwd(const std::string&) override { return 0; }
  int GetPwd(std::string&) override { return 0; }
  int GetAutoTiding(bool&) override { return 0; }
  int SetAutoTiding(bool) override { return 0; }
  int Exec() override { return 0; }
  void GetLocalShares(std::list<ShareRecord>&) override {}
  bool AddShare(const ShareRecord&, std::string*) override { return false; }
  bool ModifyShare(const ShareRecord&) override { return false; }
  // Reports the named failure code, so a caller takes its failure path.
  int ShareByEmail(const ShareRecord&) override { return kEmailFailed; }
  bool GetDefShare(QString&, bool) override { return false; }
  int SetDefShare(const std::string&) override { return 0; }
  void RefreshShareFolder() override {}
};
