// The keyboard, read once per tick by the input port's sampling task: a 256-byte key state
// table indexed by DirectInput key code (bit 0x80 while the key is down), kept together with
// the table of the previous tick; game, menu, vehicle and camera code read both directly.
// With the WinInput option the keys come from window messages instead of the device.
#pragma once
#include "core/types.h"
#include "platform/host/window.h"

struct KeyStateTable {
  u8 key[256];
};
static_assert(sizeof(KeyStateTable) == 256);

void Keyboard_Init();
void Keyboard_Shutdown();
// Previous table := current table, then the current one is read (see keyboard.cpp).
void Keyboard_Update();

// Window-message callback of the window procedure's chain: key-down and system-key-down set
// the mapped code's byte to 0x80, the key-ups clear it. Always passes the message on (1).
HostResult Keyboard_WinProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
// The DirectInput key code of a key message: the scan code (bits 16 to 22 of lParam), with
// 0x80 added for the right-hand Control and Alt (extended flag, bit 24); fixed codes for the
// page and arrow keys.
u8 Keyboard_MapKey(u32 virtualKey, u32 lParam);

// Set once the device exists: the input-port configurers test it.
bool Keyboard_IsPresent();
const KeyStateTable& Keyboard_GetState();
const KeyStateTable& Keyboard_GetPreviousState();
inline bool Keyboard_IsDown(u8 code) { return (Keyboard_GetState().key[code] & 0x80) != 0; }
inline bool Keyboard_WasDown(u8 code) { return (Keyboard_GetPreviousState().key[code] & 0x80) != 0; }

// The symbolic name of a device result code ("DIERR_INPUTLOST"); "Unknown error" for others.
const char* DIErr_GetName(i32 result);
