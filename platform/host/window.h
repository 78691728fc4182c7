// Host windows over SDL2: window classes with a window procedure, one message queue with
// peek/get/translate/dispatch, the messages the engine handles (numbered as the engine expects
// them), cursor show/hide, screen metrics, the foreground window and message boxes.
//
// SDL events are translated into messages when the queue is pumped (by a peek or a get):
// keys become key-down/up (system key-down/up while Alt is held, for Alt itself and for F10)
// with the PC scan code in bits 16-23 of lParam and the extended-key flag in bit 24; text
// input becomes character messages; focus changes become activation messages; the close box
// becomes a close message, whose default handling destroys the window.
#pragma once
#include <cstdint>

#include "core/types.h"

struct HostWindow;
struct SDL_Window;

using HostWParam = uintptr_t;
using HostLParam = intptr_t;
using HostResult = intptr_t;
using HostWndProc = HostResult (*)(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);

// Messages.
constexpr u32 HostMsg_Create = 0x0001;  // a result of -1 from the procedure refuses the window
constexpr u32 HostMsg_Destroy = 0x0002;
constexpr u32 HostMsg_Size = 0x0005;      // lParam: width | height << 16
constexpr u32 HostMsg_Activate = 0x0006;  // wParam low word: 0 inactive, 1 active; high word: minimised
constexpr u32 HostMsg_Close = 0x0010;
constexpr u32 HostMsg_Quit = 0x0012;         // wParam: the exit code
constexpr u32 HostMsg_ActivateApp = 0x001C;  // wParam: 1 the application becomes active, 0 inactive
constexpr u32 HostMsg_GetMinMaxInfo = 0x0024;  // lParam: HostMinMaxInfo*
constexpr u32 HostMsg_KeyDown = 0x0100;
constexpr u32 HostMsg_KeyUp = 0x0101;
constexpr u32 HostMsg_Char = 0x0102;  // wParam: the character (Unicode code point)
constexpr u32 HostMsg_SysKeyDown = 0x0104;
constexpr u32 HostMsg_SysKeyUp = 0x0105;
constexpr u32 HostMsg_MouseMove = 0x0200;  // lParam: x | y << 16 (client coordinates)
constexpr u32 HostMsg_LButtonDown = 0x0201;
constexpr u32 HostMsg_LButtonUp = 0x0202;
constexpr u32 HostMsg_RButtonDown = 0x0204;
constexpr u32 HostMsg_RButtonUp = 0x0205;
constexpr u32 HostMsg_MButtonDown = 0x0207;
constexpr u32 HostMsg_MButtonUp = 0x0208;
constexpr u32 HostMsg_MouseWheel = 0x020A;  // wParam high half: signed delta, 120 per notch
constexpr u32 HostMsg_XButtonDown = 0x020B;  // wParam high half: 1 or 2
constexpr u32 HostMsg_XButtonUp = 0x020C;

// Virtual key codes carried in wParam of the key messages (the ones the engine names).
constexpr u32 HostKey_Back = 0x08;
constexpr u32 HostKey_Tab = 0x09;
constexpr u32 HostKey_Return = 0x0D;
constexpr u32 HostKey_Shift = 0x10;
constexpr u32 HostKey_Control = 0x11;
constexpr u32 HostKey_Alt = 0x12;
constexpr u32 HostKey_Escape = 0x1B;
constexpr u32 HostKey_PageUp = 0x21;
constexpr u32 HostKey_PageDown = 0x22;
constexpr u32 HostKey_End = 0x23;
constexpr u32 HostKey_Home = 0x24;
constexpr u32 HostKey_Left = 0x25;
constexpr u32 HostKey_Up = 0x26;
constexpr u32 HostKey_Right = 0x27;
constexpr u32 HostKey_Down = 0x28;
constexpr u32 HostKey_F1 = 0x70;
constexpr u32 HostKey_F4 = 0x73;
constexpr u32 HostKey_F10 = 0x79;

// Mouse button flags in wParam of the mouse messages.
constexpr u32 HostMouse_Left = 0x0001;
constexpr u32 HostMouse_Right = 0x0002;
constexpr u32 HostMouse_Shift = 0x0004;
constexpr u32 HostMouse_Control = 0x0008;
constexpr u32 HostMouse_Middle = 0x0010;
constexpr u32 HostMouse_X1 = 0x0020;
constexpr u32 HostMouse_X2 = 0x0040;

// Window styles and how they map to SDL: a pop-up window has no frame (full screen is the
// display layer's mode switch); a caption gives a decorated window; visible shows it at
// once. The minimised and maximised state bits are kept in the style but do not change the
// window's first state: the window always opens at the size asked for.
constexpr u32 HostStyle_Popup = 0x80000000;
constexpr u32 HostStyle_Minimize = 0x20000000;
constexpr u32 HostStyle_Visible = 0x10000000;
constexpr u32 HostStyle_ClipSiblings = 0x04000000;
constexpr u32 HostStyle_ClipChildren = 0x02000000;
constexpr u32 HostStyle_Maximize = 0x01000000;
constexpr u32 HostStyle_Caption = 0x00C00000;
constexpr u32 HostStyle_SysMenu = 0x00080000;
constexpr u32 HostStyle_ThickFrame = 0x00040000;

struct HostPoint {
  i32 x, y;
};
struct HostMinMaxInfo {
  HostPoint reserved;
  HostPoint maxSize;
  HostPoint maxPosition;
  HostPoint minTrackSize;
  HostPoint maxTrackSize;
};

struct HostMessage {
  HostWindow* window;
  u32 message;
  HostWParam wParam;
  HostLParam lParam;
};

// Window classes: a name and the procedure of its windows.
bool HostWindow_RegisterClass(const char* className, HostWndProc proc);
void HostWindow_UnregisterClass(const char* className);

// Creates a window of the class with the given client size. Sends the size-limit message and
// the create message to the procedure before it returns. Null when the class is unknown, the
// video system cannot start, SDL refuses the window or the create message returns -1.
HostWindow* HostWindow_Create(const char* className, const char* title, u32 style, i32 x, i32 y,
                              i32 width, i32 height);
// Sends the destroy message, then closes the window and drops its queued messages. A window
// already being destroyed (or already gone) is left alone.
void HostWindow_Destroy(HostWindow* window);
bool HostWindow_IsWindow(const HostWindow* window);

constexpr int HostShow_Hide = 0;
constexpr int HostShow_Default = 10;
void HostWindow_Show(HostWindow* window, int mode);
void HostWindow_SetText(HostWindow* window, const char* text);
const char* HostWindow_GetText(const HostWindow* window);
u32 HostWindow_GetStyle(const HostWindow* window);
void HostWindow_GetClientSize(const HostWindow* window, i32* width, i32* height);
void HostWindow_GetPosition(const HostWindow* window, i32* x, i32* y);
// Asks the procedure for the size limits again and applies them.
void HostWindow_UpdateSizeLimits(HostWindow* window);
SDL_Window* HostWindow_GetSDLWindow(const HostWindow* window);

// The queue. Post appends (false when the window is gone or the queue is full); Send calls
// the procedure at once. The quit message is delivered once the queue is otherwise empty.
bool HostWindow_PostMessage(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
HostResult HostWindow_SendMessage(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
void HostWindow_PostQuitMessage(int exitCode);
// Pumps the SDL events, then reports the first message (removing it when asked).
bool HostWindow_PeekMessage(HostMessage* out, bool remove);
// Waits for a message; false when it is the quit message.
bool HostWindow_GetMessage(HostMessage* out);
// Key-down of Backspace, Tab, Return and Escape posts the matching character message (the
// other characters come from text input). True when a character was posted.
bool HostWindow_TranslateMessage(const HostMessage* message);
// Calls the procedure of the message's window (nothing for a window that is gone).
HostResult HostWindow_DispatchMessage(const HostMessage* message);
// Default handling: a close message destroys the window; everything else gives 0.
HostResult HostWindow_DefProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
// Drops every queued message and a pending quit message (tests and a fresh start).
void HostWindow_ClearQueue();

// Cursor display counter (shown while >= 0); returns the new counter. The system's pointer itself
// stays hidden over the game's windows whatever the counter: the game draws its own. A message
// box is no game window and keeps the pointer.
int HostWindow_ShowCursor(bool show);

i32 HostWindow_GetScreenWidth();
i32 HostWindow_GetScreenHeight();

HostWindow* HostWindow_GetForeground();
void HostWindow_SetForeground(HostWindow* window);

// Message boxes: the text always goes to standard error; the box is shown too where a
// display exists. Returns when the box is closed.
constexpr u32 HostBox_IconError = 0x10;
constexpr u32 HostBox_IconWarning = 0x30;
constexpr u32 HostBox_IconInformation = 0x40;
void HostWindow_MessageBox(HostWindow* owner, const char* text, const char* title, u32 flags);
// The box alone, without the standard-error copy (for callers that print it themselves).
void HostWindow_ShowBox(HostWindow* owner, const char* text, const char* title, u32 flags);
// A display exists when the video driver is a real windowing one (not "dummy" or
// "offscreen") and TOLVAR_NO_MESSAGE_BOX is not set: a box waits for a person to close it.
// The offscreen driver's drawable keeps the size its window was made with: a window there must
// be made at the size it is to draw.
bool HostWindow_KeepsDrawableSize();
bool HostWindow_HasDisplay();

// Ends the video system once every window is gone (the program's end).
void HostWindow_Shutdown();
