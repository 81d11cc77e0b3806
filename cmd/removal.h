// "cmd_kill_explorer_window" and "cmd_trydelregdll": the uninstaller's removal steps.
#pragma once

// File managers here keep no folder window that holds our files: one round that finds nothing,
// with its pause.
void KillExplorerWindows();
// Unregisters the file-manager share entry (per machine when run as root, else per user) and
// prints the names of the files it removed, run together.
void TryDelRegDll();
