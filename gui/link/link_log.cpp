/*
 * Passes link traces to the GUI log; "%s" keeps percent signs in text literal.
 */
#include "gui/link/link_log.h"

#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"

void LinkTrace(const char* function, int line, const char* text) {
  if (CVDConfig::GetInstance()->GetDebugOn() != "true") return;
  CVDLog::GetInstance()->Write(kGuiLogTag, kGuiLogInfo, function, line, "%s", text);
}
