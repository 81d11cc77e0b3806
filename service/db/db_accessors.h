// Accessors of the service's tables: account, settings, server list, default and shared
// folders, transfer log, local access password. Writers follow the write discipline of
// database.h; readers take the database mutex too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/gui_protocol.h"

struct ServerEntry {
  std::string host;
  uint16_t port = 0;
};

// The row of vd_defshare, in column order.
struct DefaultShareDirs {
  std::string def;
  std::string def_pic;
  std::string def_music;
  std::string def_video;
  std::string def_doc;
  std::string def_instant;
};

// One vd_trans row.
struct TransLogRow {
  uint16_t type = 0;
  uint16_t status = 0;
  int64_t size = 0;
  std::string time;
  std::string file;
};

int ClearLogOnInfo();                              // 0 or -1
int WriteLogOnInfo(const LogOnInfo& info);         // 0 or -1
// Both cleared first; they stay empty without a row or after an exception.
void GetUsernfo(std::string& account, std::string& password);
void GetP2PServerInfo(std::string& host, uint16_t& port);
// Empties the list first; 0, or -1 after an exception (the rows read so far stay).
int getSVList(std::vector<ServerEntry>& list);

// vd_conf readers used by the start-up; without a row the values stay as they are.
void ParseLogConf(int& console, int& priority);
void ParseLocalPort();  // sets g_LocalPort from localport when a row exists

int SetDefaultDir(const DefaultShareDirs& dirs);   // 0 or -1
// The six 260-byte fields of DefShareInfo, in the order of DefaultShareDirs.
int SetDefaultDir(std::span<const uint8_t, kDefShareInfoSize> fields);
void ParseDefaultDir(DefaultShareDirs& dirs);      // all empty without a row
// Each folder cut to 259 bytes, zero-filled.
void ParseDefaultDirToBuffers(std::span<uint8_t, kDefShareInfoSize> fields);
// Empties the list, then def, def_doc, def_music, def_pic, def_video, def_instant, each once.
void GetDefaultDirList(std::vector<std::string>& list);

int SetShareInfo(const std::vector<std::string>& paths);  // 0 or -1
void ParseShareInfo(std::vector<std::string>& list);

// Both come after the transfer-log rows queued before the call (FlushQueuedDbWrites): not
// from a thread that serves connections, which runs them through AfterQueuedDbWrites.
int ClearLog();                                    // 0, or 1 after an exception
void GetTransLog(std::vector<TransLogRow>& list);

std::string GetPsw();                              // "" without a row
int SetPsw(const std::string& psw);                // 0 or -1

// Creates vd_svlist when it is missing: 0, or the exception's code.
int CreateSVListTable();
