// Vardel_Cmd: one installation or removal step per start. The result is one line on standard
// output, "1" or "-1"; the exit code is 1 only for a command line without a command word.
#pragma once

#include <string>

#include "common/namespace_place.h"  // kNamespaceFolderGuid

// argv[1] as given, used by the namespace folder registration of this run.
void SetNamespaceGuid(const std::string& guid);
const std::string& NamespaceGuid();

// Selects the command by argv[2] (exact, with case), checks the argument count, runs it and
// prints the result.
void DispatchCommand(int argc, char** argv);

// The whole program: prints "-1" and returns 1 without a command word, else dispatches and
// returns 0.
int CmdMain(int argc, char** argv);
