/*
 * Turns one command line into at most one installation step and a single printed result. CmdMain
 * stores argv[1] as the identifier before dispatching, so that a step can read it back through
 * NamespaceGuid. Argument counts are tested before any argument is read, and a count that does not
 * fit prints -1 without running the step.
 */
#include "cmd/command_table.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "cmd/db_adaption.h"
#include "cmd/namespace_folder.h"
#include "cmd/removal.h"
#include "cmd/statistic.h"

namespace {

std::string g_guid = "E86FBBEA-0844-42D5-82FD-2FE03C2EA7E1";

void PrintResult(bool ok) { std::fputs(ok ? "1\n" : "-1\n", stdout); }

// The statistics forms by argument count; nullopt when the form sends nothing.
std::optional<StatisticRequest> StatisticForm(int argc, char** argv) {
  StatisticRequest request;
  // argc also counts the program, the identifier and the command word, so 4 means one argument
  // after the word. Counts of 6 to 9 match no form and end in nullopt.
  if (argc == 4) {
    std::string_view word = argv[3];
    if (word == "uninstall") {
      request.op_type = 1;
      request.description = "";
    } else if (word == "inst_plugin_edition_0") {
      request.op_type = 2;
      request.description = "wdsvr_inst";
    } else if (word == "uinst_plugin_edition_0") {
      request.op_type = 3;
      request.description = "wdsvr_uninst";
    } else {
      return std::nullopt;
    }
    return request;
  }
  if (argc == 5) {
    // atoi gives 0 for text that does not start with a number, so such a request still goes out,
    // with type 0.
    request.op_type = std::atoi(argv[3]);
    request.description = argv[4];
    return request;
  }
  if (argc >= 10) {
    request.user_name = argv[3];
    request.version = argv[4];
    request.op_type = std::atoi(argv[5]);
    request.description = argv[6];
    request.device_id = argv[7];
    request.system_name = argv[8];
    return request;
  }
  return std::nullopt;
}

}  // namespace

void SetNamespaceGuid(const std::string& guid) { g_guid = guid; }
const std::string& NamespaceGuid() { return g_guid; }

void DispatchCommand(int argc, char** argv) {
  if (argc < 3) {
    PrintResult(false);
    return;
  }
  std::string_view word = argv[2];
  if (word == "cmd_test") {
    // The developer's self-test of the first platform; it never was an installation step.
    PrintResult(false);
  } else if (word == "cmd_add_icon") {
    // argv[3] has to be present but is not read; the two paths are argv[4] and argv[5].
    PrintResult(argc >= 6 && AddNamespaceFolder(argv[4], argv[5]));
  } else if (word == "cmd_db_adaption") {
    PrintResult(argc >= 5 && AdaptDatabase(argv[3], argv[4]));
  } else if (word == "cmd_send_statistic") {
    std::optional<StatisticRequest> request = StatisticForm(argc, argv);
    PrintResult(request && SendStatistic(*request));
  } else if (word == "cmd_download_updatefile") {
    PrintResult(argc == 5 && DownloadUpdateFile(argv[3], argv[4]));
  } else if (word == "cmd_kill_explorer_window") {
    // The step reports nothing back, so the printed result tells only whether the argument count
    // was right.
    if (argc == 3) KillExplorerWindows();
    PrintResult(argc == 3);
  } else if (word == "cmd_trydelregdll") {
    if (argc == 3) TryDelRegDll();
    PrintResult(argc == 3);
  } else {
    PrintResult(false);
  }
}

int CmdMain(int argc, char** argv) {
  if (argc < 3) {
    PrintResult(false);
    return 1;
  }
  SetNamespaceGuid(argv[1]);
  DispatchCommand(argc, argv);
  return 0;
}
