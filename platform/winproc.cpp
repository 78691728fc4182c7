/*
 * Passes window messages along a chain of callbacks and then handles a few itself. The chain is a
 * doubly linked list threaded through a fixed array, where a null callback marks a free slot. It
 * is consulted only while App_IsRunning is true, so the destroy message can cut the modules off
 * before the shutdown function runs.
 */
#include "platform/winproc.h"

#include "core/error.h"
#include "platform/host/system.h"
#include "platform/settings.h"

namespace {
struct WinProcEntry {
  WinProcEntry* next;
  WinProcEntry* prev;
  AppWinProc callback;  // null: free
};
WinProcEntry g_entries[kAppWinProcSlots];
WinProcEntry* g_first = nullptr;
WinProcEntry* g_last = nullptr;
u32 g_altHeld = 0;
AppShutdownFunction g_shutdown = nullptr;
}  // namespace

void App_AddWinProc(AppWinProc callback) {
  WinProcEntry* e = nullptr;
  for (WinProcEntry& x : g_entries)
    if (!x.callback) {
      e = &x;
      break;
    }
  // Null is refused along with a full table, because an entry linked with a null callback would
  // still count as free and be handed out again.
  if (!e || !callback) Sys_Fatal("Failed to register WinProc callback.");
  e->callback = callback;
  e->next = nullptr;
  e->prev = g_last;
  if (g_last)
    g_last->next = e;
  else
    g_first = e;
  g_last = e;
}

void App_RemoveWinProc(AppWinProc callback) {
  WinProcEntry* e = g_first;
  while (e && e->callback != callback) e = e->next;
  if (!e || !callback) Sys_Fatal("Unable to remove WinProc callback");
  if (e->prev)
    e->prev->next = e->next;
  else
    g_first = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    g_last = e->prev;
  *e = {};
}

void App_ClearWinProcs() {
  for (WinProcEntry& x : g_entries) x = {};
  g_first = g_last = nullptr;
  g_altHeld = 0;
}

void App_SetShutdownFunction(AppShutdownFunction shutdown) { g_shutdown = shutdown; }

HostResult App_WndProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam) {
  if (App_IsRunning()) {
    // A callback may remove itself: take the next entry before calling.
    for (WinProcEntry* e = g_first; e;) {
      WinProcEntry* next = e->next;
      if (e->callback && e->callback(window, message, wParam, lParam) == 0) return 0;
      e = next;
    }
  }
  switch (message) {
    case HostMsg_Create: return 0;
    case HostMsg_Destroy:
      // Cleared first, so messages that arrive during the shutdown no longer reach the callbacks
      // of modules being taken down.
      App_SetRunning(false);
      HostWindow_ShowCursor(true);
      if (g_shutdown) g_shutdown();
      HostWindow_PostQuitMessage(0);
      return 0;
    case HostMsg_ActivateApp: App_SetFpuChop(); return 0;
    case HostMsg_SysKeyDown:
      if (wParam == HostKey_F4 && g_altHeld) {
        // Queues the destroy message, so the shutdown runs from a later call and not inside this
        // key press.
        HostWindow_PostMessage(App_GetWindow(), HostMsg_Destroy, 0, 0);
      } else if (wParam == HostKey_Alt) {
        g_altHeld = 1;
      }
      return 0;
    case HostMsg_SysKeyUp:
      if (wParam == HostKey_Alt) g_altHeld = 0;
      return 0;
    default: return HostWindow_DefProc(window, message, wParam, lParam);
  }
}

void App_SetFpuChop() { HostSys_SetRounding(HostRounding::TowardZero); }
// Tells truncation from rounding to nearest, which would give -2.
bool App_IsFpuChop() { return HostSys_ConvertWithCurrentRounding(-1.75) == -1; }
