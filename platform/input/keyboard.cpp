/*
 * Keeps two key tables one update apart, filled either from the device or from window messages.
 * Keyboard_Init opens the device and registers Keyboard_WinProc, which gathers key messages
 * whichever source is in use; Keyboard_Update asks App_GetWinInput each time which one to publish.
 * Keyboard_MapKey translates messages into the device's key codes, so readers need not know the
 * source. Keyboard_Update should run once per tick, because every run that gets past acquiring
 * moves the current table into the previous one.
 */
#include "platform/input/keyboard.h"

#include <cstring>

#include "core/error.h"
#include "core/staterecord.h"
#include "platform/host/input.h"
#include "platform/settings.h"
#include "platform/winproc.h"

namespace {
// Everything the module keeps between calls; its stop resets the whole record.
struct KeyboardModule {
  HostInput* input = nullptr;
  HostInputDevice* device = nullptr;
  // Set by the first successful acquire and not cleared when the device is lost later;
  // Keyboard_Update handles that case through its failed read.
  bool acquired = false;
  bool present = false;
  bool registered = false;
  KeyStateTable current{};
  KeyStateTable previous{};
  KeyStateTable messages{};  // written by Keyboard_WinProc
  KeyStateTable pressed{};   // keys pressed by a message since the last update
};
KeyboardModule g_keyboard;

bool Acquire() { return g_keyboard.device && HostInputDevice_Acquire(g_keyboard.device) == HostInput_Ok; }
// Overwrites the current table in place, so the previous one must be saved first. It does not test
// the device: Keyboard_Update gets here only once acquired is set, which requires one.
bool Read() {
  KeyStateTable& t = g_keyboard.current;
  return HostInputDevice_GetState(g_keyboard.device, t.key, sizeof t.key) == HostInput_Ok;
}
}  // namespace

void Keyboard_Init() {
  std::memset(&g_keyboard.current, 0, sizeof g_keyboard.current);
  std::memset(&g_keyboard.previous, 0, sizeof g_keyboard.previous);
  if (HostInput_Create(&g_keyboard.input) != HostInput_Ok)
    Sys_Fatal("Could not create DirectInput keyboard object!");
  if (HostInput_CreateDevice(g_keyboard.input, HostInputDeviceKind::Keyboard, 0, &g_keyboard.device) !=
      HostInput_Ok)
    Sys_Fatal("Could not create DirectInput device keyboard!");
  if (HostInputDevice_SetDataFormat(g_keyboard.device, HostInputFormat::Keyboard) != HostInput_Ok)
    Sys_Fatal("Could not set data format for keyboard!");
  if (HostInputDevice_SetCooperativeLevel(g_keyboard.device, App_GetWindow(),
                                          HostInputCoop_Foreground | HostInputCoop_NonExclusive) != HostInput_Ok)
    Sys_Fatal("Could not set cooperative level for keyboard!");
  // A failure here is not fatal, unlike the steps above. A foreground device cannot be acquired
  // while another window is in front, so Keyboard_Update tries again on each call.
  g_keyboard.acquired = Acquire();
  g_keyboard.present = true;
  // Cleared before the callback is registered, so no message can be lost to the clearing.
  std::memset(&g_keyboard.messages, 0, sizeof g_keyboard.messages);
  std::memset(&g_keyboard.pressed, 0, sizeof g_keyboard.pressed);
  App_AddWinProc(Keyboard_WinProc);
  g_keyboard.registered = true;
}

void Keyboard_Shutdown() {
  // The device exists only where its input object does.
  if (g_keyboard.device) {
    HostInputDevice_Unacquire(g_keyboard.device);
    HostInputDevice_Release(g_keyboard.device);
  }
  if (g_keyboard.input) HostInput_Release(g_keyboard.input);
  if (g_keyboard.registered) App_RemoveWinProc(Keyboard_WinProc);
  // Has to come last, as the calls above still need the pointers and the registered flag.
  StateRecord_Reset(&g_keyboard);
}

void Keyboard_Update() {
  if (!g_keyboard.acquired) {
    // This holds in message mode too: no keys are published until the device has been acquired
    // once.
    if (!Acquire()) return;  // both tables keep their contents
    g_keyboard.acquired = true;
  }
  // Comparing the two tables gives the edges: a key down in current and up in previous was pressed
  // in this update.
  g_keyboard.previous = g_keyboard.current;
  if (App_GetWinInput()) {
    // A key pressed and released between two updates reads down once.
    for (int i = 0; i < 256; ++i) g_keyboard.current.key[i] = g_keyboard.messages.key[i] | g_keyboard.pressed.key[i];
    // Only the presses are used up. The messages table stays, so a held key goes on reading 0x80
    // without further messages. For a quick tap messages is already 0 and pressed is 0x80, so the
    // key reads down in this update and up in the next.
    std::memset(&g_keyboard.pressed, 0, sizeof g_keyboard.pressed);
    return;
  }
  // A lost device (another window has the focus) reads all keys up until it comes back.
  if (!Read() && (!Acquire() || !Read())) std::memset(&g_keyboard.current, 0, sizeof g_keyboard.current);
}

HostResult Keyboard_WinProc(HostWindow*, u32 message, HostWParam wParam, HostLParam lParam) {
  switch (message) {
    case HostMsg_KeyDown:
    case HostMsg_SysKeyDown: {
      const u8 code = Keyboard_MapKey((u32)wParam, (u32)lParam);
      // Key repeat sends more key-down messages while a key is held; they write the same value
      // again and do no harm to the messages table.
      g_keyboard.messages.key[code] = g_keyboard.pressed.key[code] = 0x80;
      break;
    }
    case HostMsg_KeyUp:
    case HostMsg_SysKeyUp: g_keyboard.messages.key[Keyboard_MapKey((u32)wParam, (u32)lParam)] = 0; break;
    default: break;
  }
  return 1;
}

// Left and right Control share scan code 0x1D, and only the extended flag tells them apart: the
// left one gives 0x1D, the right one 0x9D. The page and arrow keys are chosen by virtual key
// alone, so the keypad's versions with Num Lock off give the same codes as the separate keys.
u8 Keyboard_MapKey(u32 virtualKey, u32 lParam) {
  // Masking to seven bits leaves room for the added 0x80, so the result always fits the byte and
  // indexes the 256-entry tables.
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

bool Keyboard_IsPresent() { return g_keyboard.present; }
// A reference to the live table, not a snapshot: its contents change at the next update.
const KeyStateTable& Keyboard_GetState() { return g_keyboard.current; }
const KeyStateTable& Keyboard_GetPreviousState() { return g_keyboard.previous; }

// Returns string literals, so the caller has nothing to free. DirectInput gives some codes more
// than one symbolic name; a switch can hold each value once, so one name stands for them all.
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
