#include "core/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
SysMessageHook g_fatalHook = nullptr;
SysMessageHook g_warningHook = nullptr;
SysMessageHook g_messageHook = nullptr;
SysExitHook g_exitHook = nullptr;
AppMessageBoxFn g_boxFn = nullptr;
char g_text[1024];
// Set while a fatal message is being shown: a second fatal error raised from inside the
// message hook goes straight to the exit instead of recursing.
bool g_inFatal = false;

void Format(const char* heading, const char* format, va_list args) {
  size_t n = std::strlen(heading);
  if (n >= sizeof g_text) n = sizeof g_text - 1;
  std::memcpy(g_text, heading, n);
  g_text[n] = 0;
  std::vsnprintf(g_text + n, sizeof g_text - n, format, args);
}

[[noreturn]] void Exit() {
  SysExitHook exitHook = g_exitHook;
  if (exitHook) exitHook();
  std::exit(1);
}
}  // namespace

void Sys_Fatal(const char* format, ...) {
  if (g_inFatal) Exit();
  // The test exit hook unwinds through here; the guard must not stay set after it.
  struct Guard {
    Guard() { g_inFatal = true; }
    ~Guard() { g_inFatal = false; }
  } guard;
  va_list args;
  va_start(args, format);
  Format("Fatal error:\n\n", format, args);
  va_end(args);
  if (g_fatalHook) {
    g_fatalHook(g_text);
  } else {
    // No one to show it: a program must not end with status 1 and nothing said.
    std::fprintf(stderr, "%s\n", g_text);
    std::fflush(stderr);
  }
  Exit();
}

void Sys_Warning(const char* format, ...) {
  if (!g_warningHook) return;
  va_list args;
  va_start(args, format);
  Format("Warning:\n\n", format, args);
  va_end(args);
  g_warningHook(g_text);
}

void Sys_SetFatalHook(SysMessageHook hook) { g_fatalHook = hook; }
void Sys_SetWarningHook(SysMessageHook hook) { g_warningHook = hook; }
void Sys_SetExitHook(SysExitHook hook) { g_exitHook = hook; }
void Sys_SetMessageHook(SysMessageHook hook) { g_messageHook = hook; }
SysMessageHook Sys_GetFatalHook() { return g_fatalHook; }
SysMessageHook Sys_GetWarningHook() { return g_warningHook; }
SysMessageHook Sys_GetMessageHook() { return g_messageHook; }
SysExitHook Sys_GetExitHook() { return g_exitHook; }

void Sys_ResetHooks() {
  g_fatalHook = nullptr;
  g_warningHook = nullptr;
  g_messageHook = nullptr;
  g_exitHook = nullptr;
}

void App_SetMessageBoxFunction(AppMessageBoxFn fn) { g_boxFn = fn; }

void App_MessageBox(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  if (g_boxFn) g_boxFn(text);
}

void App_FatalExit() { std::exit(1); }

void App_InstallErrorHooks() {
  Sys_SetFatalHook(App_MessageBox);
  Sys_SetWarningHook(App_MessageBox);
  Sys_SetMessageHook(App_MessageBox);
  Sys_SetExitHook(App_FatalExit);
}

void App_ResetErrorHooks() {
  Sys_ResetHooks();
  App_InstallErrorHooks();
}
