// Fatal errors and warnings. Both format a printf-style message behind a fixed heading
// ("Fatal error:\n\n" / "Warning:\n\n") into one 1024-byte buffer and hand it to a
// replaceable hook. A fatal error without a hook goes to standard error. A fatal error then
// calls the exit hook and never returns.
#pragma once

using SysMessageHook = void (*)(const char* text);
using SysExitHook = void (*)();

[[noreturn]] void Sys_Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Sys_Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Sys_SetFatalHook(SysMessageHook hook);
void Sys_SetWarningHook(SysMessageHook hook);
void Sys_SetExitHook(SysExitHook hook);
void Sys_SetMessageHook(SysMessageHook hook);
SysMessageHook Sys_GetFatalHook();
SysMessageHook Sys_GetWarningHook();
SysMessageHook Sys_GetMessageHook();
SysExitHook Sys_GetExitHook();
void Sys_ResetHooks();

// Shows a message box titled with the application's title; always also on standard error.
void App_MessageBox(const char* text);
[[noreturn]] void App_FatalExit();
void App_InstallErrorHooks();
void App_ResetErrorHooks();

// Where App_MessageBox shows its box (titled with the application's title, owned by the main
// window, cursor shown around it). The window layer installs it; without it the text goes to
// standard error only.
using AppMessageBoxFn = void (*)(const char* text);
void App_SetMessageBoxFunction(AppMessageBoxFn fn);
