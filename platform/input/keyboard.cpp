#include "platform/input/keyboard.h"

#include <cstring>

#include "core/entry.h"
#include "core/error.h"
#include "platform/host/input.h"
#include "platform/settings.h"

namespace {
HostInput* g_input = nullptr;
HostInputDevice* g_device = nullptr;
bool g_acquired = false;
bool g_present = false;
bool g_registered = false;
KeyStateTable g_current;
KeyStateTable g_previous;
KeyStateTable g_messages;  // written by Keyboard_WinProc

bool Acquire() { return g_device && HostInputDevice_Acquire(g_device) == HostInput_Ok; }
bool Read() { return HostInputDevice_GetState(g_device, g_current.key, sizeof g_current.key) == HostInput_Ok; }
}  // namespace

void Keyboard_Init() {
  std::memset(&g_current, 0, sizeof g_current);
  std::memset(&g_previous, 0, sizeof g_previous);
  if (HostInput_Create(&g_input) != HostInput_Ok) Sys_Fatal("Could not create DirectInput keyboard object!");
  if (HostInput_CreateDevice(g_input, HostInputDeviceKind::Keyboard, 0, &g_device) != HostInput_Ok)
    Sys_Fatal("Could not create DirectInput device keyboard!");
  if (HostInputDevice_SetDataFormat(g_device, HostInputFormat::Keyboard) != HostInput_Ok)
    Sys_Fatal("Could not set data format for keyboard!");
  if (HostInputDevice_SetCooperativeLevel(g_device, App_GetWindow(),
                                          HostInputCoop_Foreground | HostInputCoop_NonExclusive) != HostInput_Ok)
    Sys_Fatal("Could not set cooperative level for keyboard!");
  g_acquired = Acquire();
  g_present = true;
  std::memset(&g_messages, 0, sizeof g_messages);
  App_AddWinProc(Keyboard_WinProc);
  g_registered = true;
}

void Keyboard_Shutdown() {
  if (g_input) {
    if (g_device) {
      HostInputDevice_Unacquire(g_device);
      HostInputDevice_Release(g_device);
      g_device = nullptr;
    }
    HostInput_Release(g_input);
    g_input = nullptr;
  }
  if (g_registered) App_RemoveWinProc(Keyboard_WinProc);
  g_registered = false;
  g_acquired = false;
  g_present = false;
}

void Keyboard_Update() {
  if (!g_acquired) {
    if (!Acquire()) return;  // both tables keep their contents
    g_acquired = true;
  }
  g_previous = g_current;
  if (App_GetWinInput()) {
    g_current = g_messages;
    return;
  }
  // A lost device (another window has the focus) reads all keys up until it comes back.
  if (!Read() && (!Acquire() || !Read())) std::memset(&g_current, 0, sizeof g_current);
}

HostResult Keyboard_WinProc(HostWindow*, u32 message, HostWParam wParam, HostLParam lParam) {
  switch (message) {
    case HostMsg_KeyDown:
    case HostMsg_SysKeyDown: g_messages.key[Keyboard_MapKey((u32)wParam, (u32)lParam)] = 0x80; break;
    case HostMsg_KeyUp:
    case HostMsg_SysKeyUp: g_messages.key[Keyboard_MapKey((u32)wParam, (u32)lParam)] = 0; break;
    default: break;
  }
  return 1;
}

u8 Keyboard_MapKey(u32 virtualKey, u32 lParam) {
  const u8 scan = (u8)((lParam >> 16) & 0x7F);
  const bool extended = (lParam >> 24) & 1;
  switch (virtualKey) {
    case HostKey_Control:
    case HostKey_Alt: return extended ? (u8)(scan + 0x80) : scan;
    case HostKey_PageUp: return 0xC9;
    case HostKey_PageDown: return 0xD1;
    case HostKey_Left: return 0xCB;
    case HostKey_Up: return 0xC8;
    case HostKey_Right: return 0xCD;
    case HostKey_Down: return 0xD0;
    default: return scan;
  }
}

bool Keyboard_IsPresent() { return g_present; }
const KeyStateTable& Keyboard_GetState() { return g_current; }
const KeyStateTable& Keyboard_GetPreviousState() { return g_previous; }

const char* DIErr_GetName(i32 result) {
  switch (result) {
    case HostInputErr_Generic: return "DIERR_GENERIC";
    case HostInputErr_NoInterface: return "DIERR_NOINTERFACE";
    case HostInputErr_Unsupported: return "DIERR_UNSUPPORTED";
    case HostInputErr_NoAggregation: return "DIERR_NOAGGREGATION";
    case HostInputErr_DeviceNotReg: return "DIERR_DEVICENOTREG";
    case HostInputErr_InsufficientPrivs: return "DIERR_INSUFFICIENTPRIVS";
    case HostInputErr_DeviceFull: return "DIERR_DEVICEFULL";
    case HostInputErr_MoreData: return "DIERR_MOREDATA";
    case HostInputErr_NotDownloaded: return "DIERR_NOTDOWNLOADED";
    case HostInputErr_HasEffects: return "DIERR_HASEFFECTS";
    case HostInputErr_NotExclusiveAcquired: return "DIERR_NOTEXCLUSIVEACQUIRED";
    case HostInputErr_IncompleteEffect: return "DIERR_INCOMPLETEEFFECT";
    case HostInputErr_NotBuffered: return "DIERR_NOTBUFFERED";
    case HostInputErr_EffectPlaying: return "DIERR_EFFECTPLAYING";
    case HostInputErr_Unplugged: return "DIERR_UNPLUGGED";
    case HostInputErr_ReportFull: return "DIERR_REPORTFULL";
    case HostInputErr_NotFound: return "DIERR_NOTFOUND";
    case HostInputErr_OtherAppHasPrio: return "DIERR_OTHERAPPHASPRIO";
    case HostInputErr_NotAcquired: return "DIERR_NOTACQUIRED";
    case HostInputErr_OutOfMemory: return "DIERR_OUTOFMEMORY";
    case HostInputErr_NotInitialized: return "DIERR_NOTINITIALIZED";
    case HostInputErr_InputLost: return "DIERR_INPUTLOST";
    case HostInputErr_InvalidParam: return "DIERR_INVALIDPARAM";
    case HostInputErr_BadDriverVer: return "DIERR_BADDRIVERVER";
    case HostInputErr_Acquired: return "DIERR_ACQUIRED";
    case HostInputErr_OldVersion: return "DIERR_OLDDIRECTINPUTVERSION";
    case HostInputErr_BetaVersion: return "DIERR_BETADIRECTINPUTVERSION";
    case HostInputErr_AlreadyInitialized: return "DIERR_ALREADYINITIALIZED";
    default: return "Unknown error";
  }
}
