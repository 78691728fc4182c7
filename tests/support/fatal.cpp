/*
 * Swaps the four system hooks for recording ones while an ErrorCatcher lives. OnFatal only stores
 * the text and OnExit throws it, so the fatal hook has to run before the exit hook for the
 * exception to carry the right message. The records are file globals, not members: constructing a
 * second catcher clears what the first one gathered.
 */
#include "tests/support/fatal.h"

#include "core/error.h"

namespace {
std::vector<std::string> g_warnings;
std::string g_lastFatal;

void OnFatal(const char* text) { g_lastFatal = text; }
void OnWarning(const char* text) { g_warnings.emplace_back(text); }
void OnMessage(const char*) {}
void OnExit() { throw FatalError(g_lastFatal); }
}  // namespace

ErrorCatcher::ErrorCatcher() {
  saved_[0] = reinterpret_cast<void*>(Sys_GetFatalHook());
  saved_[1] = reinterpret_cast<void*>(Sys_GetWarningHook());
  saved_[2] = reinterpret_cast<void*>(Sys_GetMessageHook());
  saved_[3] = reinterpret_cast<void*>(Sys_GetExitHook());
  g_warnings.clear();
  g_lastFatal.clear();
  Sys_SetFatalHook(OnFatal);
  Sys_SetWarningHook(OnWarning);
  Sys_SetMessageHook(OnMessage);
  Sys_SetExitHook(OnExit);
}

ErrorCatcher::~ErrorCatcher() {
  Sys_SetFatalHook(reinterpret_cast<SysMessageHook>(saved_[0]));
  Sys_SetWarningHook(reinterpret_cast<SysMessageHook>(saved_[1]));
  Sys_SetMessageHook(reinterpret_cast<SysMessageHook>(saved_[2]));
  Sys_SetExitHook(reinterpret_cast<SysExitHook>(saved_[3]));
}

const std::vector<std::string>& ErrorCatcher::Warnings() const { return g_warnings; }
void ErrorCatcher::ClearWarnings() { g_warnings.clear(); }
const std::string& ErrorCatcher::LastFatal() const { return g_lastFatal; }

std::string FatalMessage(const FatalError& e) {
  std::string s = e.what();
  const std::string heading = "Fatal error:\n\n";
  // A text shorter than the heading compares unequal, so it comes back whole, as does any without
  // the heading.
  if (s.compare(0, heading.size(), heading) == 0) s.erase(0, heading.size());
  return s;
}
