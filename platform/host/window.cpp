/*
 * Turns SDL's event stream into a queue of numbered window messages and runs the windows those
 * messages go to. A peek or get first pumps SDL, which only appends to one fixed ring; no window
 * procedure runs there. The caller's loop then takes the front message, may translate it, and
 * dispatches it to the procedure copied from the window's class. Functions taking a window handle
 * check it against the list of live windows, so handles that outlast their window are ignored.
 * Register a class before creating its windows. Video starts on the first creation or screen-size
 * query and ends in the shutdown call.
 */
#include "platform/host/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// One open window, allocated by HostWindow_Create and deleted at the end of HostWindow_Destroy.
// The destroying flag covers the time between: the window is still in g_windows, so its procedure
// can read its text and size, but it gets no new input or posted messages.
struct HostWindow {
  SDL_Window* sdl;
  // Kept because SDL events name their window by id, not by pointer.
  u32 sdlId;
  // Copied from the class at creation, so unregistering the class leaves existing windows working.
  HostWndProc proc;
  u32 style;
  std::string text;
  bool destroying;
};

namespace {
struct WindowClass {
  std::string name;
  HostWndProc proc;
};

std::vector<WindowClass> g_classes;
std::vector<HostWindow*> g_windows;

// A fixed ring of posted messages: pumping never allocates.
constexpr u32 kQueueSize = 4096;
// The valid entries are the g_queueCount ones starting at g_queueHead, wrapping at the end of the
// array.
HostMessage g_queue[kQueueSize];
u32 g_queueHead = 0;
u32 g_queueCount = 0;
// The quit request lives outside the ring, so a full queue cannot lose it and it can wait until
// the other messages are gone.
bool g_quitPosted = false;
int g_quitCode = 0;

bool g_videoStarted = false;
int g_cursorCount = 0;

struct KeyInfo {
  u8 vk;
  u8 scan;
  u8 extended;
};
// Indexed by SDL scan code, that is, by key position and not by the character typed. Static
// storage starts zeroed, and a vk of 0 marks a key that produces no message.
KeyInfo g_keys[SDL_NUM_SCANCODES];

void SetKey(SDL_Scancode sc, u8 vk, u8 scan, u8 extended = 0) { g_keys[sc] = {vk, scan, extended}; }

// Fills g_keys once. The static flag outlives a shutdown, so starting video again does not refill
// the table. Keys that share a virtual key are told apart by the other two fields: both Control
// keys give 0x11 and scan 0x1D but differ in the extended flag, while the two Shift keys differ in
// scan code.
void BuildKeyTable() {
  static bool built = false;
  if (built) return;
  built = true;
  // Letters: virtual keys 'A'..'Z', PC scan codes of set 1.
  static const u8 letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) SetKey((SDL_Scancode)(SDL_SCANCODE_A + i), (u8)('A' + i), letterScan[i]);
  // Digits 1..9, 0.
  for (int i = 0; i < 9; ++i) SetKey((SDL_Scancode)(SDL_SCANCODE_1 + i), (u8)('1' + i), (u8)(0x02 + i));
  // Zero is set apart from the loop because its virtual key does not follow '9', although its scan
  // code does follow the one for 9: 0x02 + 8 = 0x0A, then 0x0B.
  SetKey(SDL_SCANCODE_0, '0', 0x0B);
  SetKey(SDL_SCANCODE_RETURN, 0x0D, 0x1C);
  SetKey(SDL_SCANCODE_ESCAPE, 0x1B, 0x01);
  SetKey(SDL_SCANCODE_BACKSPACE, 0x08, 0x0E);
  SetKey(SDL_SCANCODE_TAB, 0x09, 0x0F);
  SetKey(SDL_SCANCODE_SPACE, 0x20, 0x39);
  SetKey(SDL_SCANCODE_MINUS, 0xBD, 0x0C);
  SetKey(SDL_SCANCODE_EQUALS, 0xBB, 0x0D);
  SetKey(SDL_SCANCODE_LEFTBRACKET, 0xDB, 0x1A);
  SetKey(SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0x1B);
  SetKey(SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B);
  SetKey(SDL_SCANCODE_NONUSHASH, 0xDC, 0x2B);
  SetKey(SDL_SCANCODE_SEMICOLON, 0xBA, 0x27);
  SetKey(SDL_SCANCODE_APOSTROPHE, 0xDE, 0x28);
  SetKey(SDL_SCANCODE_GRAVE, 0xC0, 0x29);
  SetKey(SDL_SCANCODE_COMMA, 0xBC, 0x33);
  SetKey(SDL_SCANCODE_PERIOD, 0xBE, 0x34);
  SetKey(SDL_SCANCODE_SLASH, 0xBF, 0x35);
  SetKey(SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56);
  SetKey(SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A);
  for (int i = 0; i < 10; ++i) SetKey((SDL_Scancode)(SDL_SCANCODE_F1 + i), (u8)(0x70 + i), (u8)(0x3B + i));
  // F11 and F12 stand outside the loop because their scan codes do not continue the run, which
  // ends at 0x3B + 9 = 0x44 for F10.
  SetKey(SDL_SCANCODE_F11, 0x7A, 0x57);
  SetKey(SDL_SCANCODE_F12, 0x7B, 0x58);
  SetKey(SDL_SCANCODE_PRINTSCREEN, 0x2C, 0x37, 1);
  SetKey(SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46);
  SetKey(SDL_SCANCODE_PAUSE, 0x13, 0x45);
  SetKey(SDL_SCANCODE_INSERT, 0x2D, 0x52, 1);
  SetKey(SDL_SCANCODE_HOME, 0x24, 0x47, 1);
  SetKey(SDL_SCANCODE_PAGEUP, 0x21, 0x49, 1);
  SetKey(SDL_SCANCODE_DELETE, 0x2E, 0x53, 1);
  SetKey(SDL_SCANCODE_END, 0x23, 0x4F, 1);
  SetKey(SDL_SCANCODE_PAGEDOWN, 0x22, 0x51, 1);
  SetKey(SDL_SCANCODE_RIGHT, 0x27, 0x4D, 1);
  SetKey(SDL_SCANCODE_LEFT, 0x25, 0x4B, 1);
  SetKey(SDL_SCANCODE_DOWN, 0x28, 0x50, 1);
  SetKey(SDL_SCANCODE_UP, 0x26, 0x48, 1);
  SetKey(SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, 1);
  SetKey(SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x35, 1);
  SetKey(SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37);
  SetKey(SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A);
  SetKey(SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E);
  SetKey(SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C, 1);
  static const u8 padScan[9] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  // The keypad digits map to the same virtual keys whatever the Num Lock state, since the lookup
  // uses the scan code alone.
  for (int i = 0; i < 9; ++i) SetKey((SDL_Scancode)(SDL_SCANCODE_KP_1 + i), (u8)(0x61 + i), padScan[i]);
  SetKey(SDL_SCANCODE_KP_0, 0x60, 0x52);
  SetKey(SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53);
  SetKey(SDL_SCANCODE_APPLICATION, 0x5D, 0x5D, 1);
  SetKey(SDL_SCANCODE_LCTRL, 0x11, 0x1D);
  SetKey(SDL_SCANCODE_LSHIFT, 0x10, 0x2A);
  SetKey(SDL_SCANCODE_LALT, 0x12, 0x38);
  SetKey(SDL_SCANCODE_LGUI, 0x5B, 0x5B, 1);
  SetKey(SDL_SCANCODE_RCTRL, 0x11, 0x1D, 1);
  SetKey(SDL_SCANCODE_RSHIFT, 0x10, 0x36);
  SetKey(SDL_SCANCODE_RALT, 0x12, 0x38, 1);
  SetKey(SDL_SCANCODE_RGUI, 0x5C, 0x5C, 1);
}

// Safe to repeat: later calls return at once. A failed start leaves the flag clear, so the next
// call tries again.
bool StartVideo() {
  if (g_videoStarted) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  g_videoStarted = true;
  BuildKeyTable();
  return true;
}

// Compares pointers without reading through w, so it can be asked about a window already deleted.
// Callers must make this test before touching any field.
bool IsLive(const HostWindow* w) {
  if (!w) return false;
  for (HostWindow* x : g_windows)
    if (x == w) return true;
  return false;
}

HostWindow* FromSDLId(u32 id) {
  for (HostWindow* w : g_windows)
    if (w->sdlId == id && !w->destroying) return w;
  // Input without a window (no focus under some servers) goes to the program's window.
  for (HostWindow* w : g_windows)
    if (!w->destroying) return w;
  return nullptr;
}

// Appends behind the last entry, or returns false and drops the message when the ring is full.
// With head 4090 and count 10 the slot is 4100 % 4096 = 4.
bool Push(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam) {
  if (g_queueCount == kQueueSize) return false;
  g_queue[(g_queueHead + g_queueCount) % kQueueSize] = {window, message, wParam, lParam};
  ++g_queueCount;
  return true;
}

// Compacts the ring in place, keeping the order of the other windows' messages. The write position
// never passes the read position (kept <= i), so no entry is overwritten before it has been looked
// at.
void DropWindowMessages(const HostWindow* window) {
  u32 kept = 0;
  for (u32 i = 0; i < g_queueCount; ++i) {
    const HostMessage& m = g_queue[(g_queueHead + i) % kQueueSize];
    if (m.window != window) g_queue[(g_queueHead + kept++) % kQueueSize] = m;
  }
  g_queueCount = kept;
}

// Each coordinate keeps its low 16 bits, so a reader must sign-extend them to get negatives back:
// (-1, 2) packs to 0x0002FFFF. Going through u32 keeps the upper half of a 64-bit lParam zero.
HostLParam PackPoint(i32 x, i32 y) { return (HostLParam)(u32)((x & 0xFFFF) | ((u32)(y & 0xFFFF) << 16)); }

// Reads the button and modifier state at translation time; the flags do not come from the event
// itself. They all fit in the low 16 bits, which leaves the high half free for a wheel delta or X
// button number.
HostWParam MouseFlags() {
  u32 b = SDL_GetMouseState(nullptr, nullptr);
  SDL_Keymod mod = SDL_GetModState();
  HostWParam f = 0;
  if (b & SDL_BUTTON_LMASK) f |= HostMouse_Left;
  if (b & SDL_BUTTON_RMASK) f |= HostMouse_Right;
  if (b & SDL_BUTTON_MMASK) f |= HostMouse_Middle;
  if (b & SDL_BUTTON_X1MASK) f |= HostMouse_X1;
  if (b & SDL_BUTTON_X2MASK) f |= HostMouse_X2;
  if (mod & KMOD_SHIFT) f |= HostMouse_Shift;
  if (mod & KMOD_CTRL) f |= HostMouse_Control;
  return f;
}

void TranslateKey(const SDL_KeyboardEvent& e, bool down) {
  HostWindow* w = FromSDLId(e.windowID);
  if (!w) return;
  SDL_Scancode sc = e.keysym.scancode;
  if (sc < 0 || sc >= SDL_NUM_SCANCODES) return;
  const KeyInfo k = g_keys[sc];
  if (k.vk == 0) return;
  const bool isAlt = k.vk == HostKey_Alt;
  const bool altHeld = (e.keysym.mod & KMOD_ALT) != 0;
  // Key data as the engine reads it: repeat count 1, scan code, extended flag, context (Alt held),
  // previous state (repeat or key-up) and transition (key-up).
  u32 data = 1u | ((u32)k.scan << 16) | ((u32)k.extended << 24);
  // Bit 29 is left clear on the release of Alt itself. As a whole example, Left arrow without Alt
  // gives 0x014B0001 when pressed and 0xC14B0001 when released.
  if (altHeld && !(isAlt && !down)) data |= 1u << 29;
  if (!down || e.repeat) data |= 1u << 30;
  if (!down) data |= 1u << 31;
  u32 message;
  // The Alt key itself, keys while Alt is held and F10 are system keys.
  if (isAlt || altHeld || k.vk == HostKey_F10)
    message = down ? HostMsg_SysKeyDown : HostMsg_SysKeyUp;
  else
    message = down ? HostMsg_KeyDown : HostMsg_KeyUp;
  Push(w, message, k.vk, (HostLParam)data);
}

// Decodes SDL's UTF-8 text and posts one character message per code point. The lead byte gives the
// length and the top bits, and each following byte adds six more: C3 A9 becomes (3 << 6) | 0x29 =
// 0xE9.
void TranslateText(const SDL_TextInputEvent& e) {
  HostWindow* w = FromSDLId(e.windowID);
  if (!w) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(e.text);
  size_t n = strnlen(e.text, sizeof e.text);
  size_t i = 0;
  while (i < n) {
    u32 c = s[i];
    size_t len = 1;
    if (c >= 0xF0) {
      c &= 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      len = 2;
    }
    // A sequence cut off by the end of the text is dropped, so the loop below stays within the n
    // bytes.
    if (i + len > n) break;
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    i += len;
    Push(w, HostMsg_Char, c, 1);
  }
}

// Looks the window up by exact id without the fallback of FromSDLId: a close or focus change for
// an unknown window must not reach another one.
void TranslateWindowEvent(const SDL_WindowEvent& e) {
  HostWindow* w = nullptr;
  for (HostWindow* x : g_windows)
    if (x->sdlId == e.windowID && !x->destroying) w = x;
  if (!w) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE: Push(w, HostMsg_Close, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      Push(w, HostMsg_Activate, 1, 0);
      Push(w, HostMsg_ActivateApp, 1, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      Push(w, HostMsg_Activate, 0, 0);
      Push(w, HostMsg_ActivateApp, 0, 0);
      break;
    // Minimising is reported as inactive (low word 0) with the high word set to 1, so wParam is
    // 0x10000.
    case SDL_WINDOWEVENT_MINIMIZED: Push(w, HostMsg_Activate, (HostWParam)1 << 16, 0); break;
    // For 800 x 600 lParam is 0x02580320, with the height in the upper half.
    case SDL_WINDOWEVENT_SIZE_CHANGED: Push(w, HostMsg_Size, 0, PackPoint(e.data1, e.data2)); break;
    default: break;
  }
}

void Translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: TranslateKey(e.key, true); break;
    case SDL_KEYUP: TranslateKey(e.key, false); break;
    case SDL_TEXTINPUT: TranslateText(e.text); break;
    case SDL_WINDOWEVENT: TranslateWindowEvent(e.window); break;
    case SDL_MOUSEMOTION: {
      HostWindow* w = FromSDLId(e.motion.windowID);
      if (w) Push(w, HostMsg_MouseMove, MouseFlags(), PackPoint(e.motion.x, e.motion.y));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      HostWindow* w = FromSDLId(e.button.windowID);
      if (!w) break;
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      u32 m = 0;
      HostWParam extra = 0;
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: m = down ? HostMsg_LButtonDown : HostMsg_LButtonUp; break;
        case SDL_BUTTON_RIGHT: m = down ? HostMsg_RButtonDown : HostMsg_RButtonUp; break;
        case SDL_BUTTON_MIDDLE: m = down ? HostMsg_MButtonDown : HostMsg_MButtonUp; break;
        // The high half tells the two extra buttons apart, as they share one message: pressing X2
        // with nothing else held gives 0x20040, which is the number 2 plus the HostMouse_X2 flag.
        case SDL_BUTTON_X1: m = down ? HostMsg_XButtonDown : HostMsg_XButtonUp; extra = (HostWParam)1 << 16; break;
        case SDL_BUTTON_X2: m = down ? HostMsg_XButtonDown : HostMsg_XButtonUp; extra = (HostWParam)2 << 16; break;
        default: break;
      }
      // A button with no message of its own leaves m at 0 and is ignored.
      if (m) Push(w, m, MouseFlags() | extra, PackPoint(e.button.x, e.button.y));
      break;
    }
    case SDL_MOUSEWHEEL: {
      HostWindow* w = FromSDLId(e.wheel.windowID);
      if (!w || e.wheel.y == 0) break;
      i32 y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      // Narrowing to 16 bits before widening keeps the sign bits out of the rest of wParam: one
      // notch back is -120, stored as 0xFF88.
      u32 delta = (u32)(u16)(i16)(y * 120);
      int mx = 0, my = 0;
      // The pointer position is asked for separately, since x and y of a wheel event are scroll
      // amounts.
      SDL_GetMouseState(&mx, &my);
      Push(w, HostMsg_MouseWheel, MouseFlags() | ((HostWParam)delta << 16), PackPoint(mx, my));
      break;
    }
    case SDL_QUIT:
      // The session asks the program to end (a signal or the last window closed): close
      // every window the way its close box does.
      for (HostWindow* w : g_windows)
        if (!w->destroying) Push(w, HostMsg_Close, 0, 0);
      break;
    default: break;
  }
}

// Stops when the ring is full and leaves the remaining events in SDL's own queue for a later pump.
void Pump() {
  if (!g_videoStarted) return;
  SDL_Event e;
  while (g_queueCount < kQueueSize && SDL_PollEvent(&e)) Translate(e);
}

// Fills in defaults from the desktop size, lets the procedure change them in place, then hands the
// tracking limits to SDL. The info lives on this stack frame, so the procedure must not keep the
// pointer. Changes to maxSize and maxPosition have no effect here.
void ApplySizeLimits(HostWindow* w) {
  HostMinMaxInfo info{};
  int sw = HostWindow_GetScreenWidth(), sh = HostWindow_GetScreenHeight();
  info.maxSize = {sw, sh};
  info.maxPosition = {0, 0};
  info.minTrackSize = {1, 1};
  info.maxTrackSize = {sw, sh};
  if (w->proc) w->proc(w, HostMsg_GetMinMaxInfo, 0, reinterpret_cast<HostLParam>(&info));
  if (w->sdl) {
    // A limit pair with a zero or negative side is skipped, and SDL keeps the limit it had.
    if (info.minTrackSize.x > 0 && info.minTrackSize.y > 0)
      SDL_SetWindowMinimumSize(w->sdl, info.minTrackSize.x, info.minTrackSize.y);
    if (info.maxTrackSize.x > 0 && info.maxTrackSize.y > 0)
      SDL_SetWindowMaximumSize(w->sdl, info.maxTrackSize.x, info.maxTrackSize.y);
  }
}

// Empty and "0" both count as unset, so TOLVAR_NO_MESSAGE_BOX=0 still allows boxes.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}
}  // namespace

// Refuses a name already taken, so a class name leads to one procedure.
bool HostWindow_RegisterClass(const char* className, HostWndProc proc) {
  if (!className || !proc) return false;
  for (const WindowClass& c : g_classes)
    if (c.name == className) return false;
  g_classes.push_back({className, proc});
  return true;
}

void HostWindow_UnregisterClass(const char* className) {
  for (size_t i = 0; i < g_classes.size(); ++i)
    if (g_classes[i].name == className) {
      g_classes.erase(g_classes.begin() + (std::ptrdiff_t)i);
      return;
    }
}

HostWindow* HostWindow_Create(const char* className, const char* title, u32 style, i32 x, i32 y,
                              i32 width, i32 height) {
  HostWndProc proc = nullptr;
  for (const WindowClass& c : g_classes)
    if (c.name == className) proc = c.proc;
  if (!proc || !StartVideo()) return nullptr;

  // The window starts hidden and is shown only after the create message has been accepted, so a
  // refused window never appears.
  u32 flags = SDL_WINDOW_HIDDEN;
  if (style & HostStyle_Popup) flags |= SDL_WINDOW_BORDERLESS;
  if (style & HostStyle_ThickFrame) flags |= SDL_WINDOW_RESIZABLE;
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool canGL = !(driver && std::strcmp(driver, "dummy") == 0);
  SDL_Window* sdl = nullptr;
  // OpenGL support has to be asked for at creation. It is skipped for the dummy driver, and if SDL
  // refuses it elsewhere a plain window is tried next.
  if (canGL) sdl = SDL_CreateWindow(title ? title : "", x, y, width, height, flags | SDL_WINDOW_OPENGL);
  if (!sdl) sdl = SDL_CreateWindow(title ? title : "", x, y, width, height, flags);
  if (!sdl) return nullptr;
  // The game draws its own pointer (the menus' sprite) or none: the system's pointer stays hidden
  // over its windows, windowed as full screen.
  SDL_ShowCursor(SDL_DISABLE);

  HostWindow* w = new HostWindow{sdl, SDL_GetWindowID(sdl), proc, style, title ? title : "", false};
  // Must come before the first message: the procedure may call functions here with this handle,
  // and they ignore a window that is not in the list.
  g_windows.push_back(w);
  ApplySizeLimits(w);
  if (w->proc(w, HostMsg_Create, 0, 0) == -1) {
    // A refused window still gets the destroy message, as it goes through the normal teardown.
    HostWindow_Destroy(w);
    return nullptr;
  }
  if (style & HostStyle_Visible) SDL_ShowWindow(sdl);
  return w;
}

void HostWindow_Destroy(HostWindow* window) {
  if (!IsLive(window) || window->destroying) return;
  // Set before the destroy message so that a nested destroy call from the procedure returns at
  // once, and posts to this window fail from here on.
  window->destroying = true;
  window->proc(window, HostMsg_Destroy, 0, 0);
  // Without this, queued entries would keep a pointer to the deleted window.
  DropWindowMessages(window);
  for (size_t i = 0; i < g_windows.size(); ++i)
    if (g_windows[i] == window) {
      g_windows.erase(g_windows.begin() + (std::ptrdiff_t)i);
      break;
    }
  if (window->sdl) SDL_DestroyWindow(window->sdl);
  delete window;
}

bool HostWindow_IsWindow(const HostWindow* window) { return IsLive(window) && !window->destroying; }

void HostWindow_Show(HostWindow* window, int mode) {
  if (!IsLive(window)) return;
  if (mode == HostShow_Hide) {
    SDL_HideWindow(window->sdl);
  } else {
    SDL_ShowWindow(window->sdl);
    window->style |= HostStyle_Visible;
  }
}

void HostWindow_SetText(HostWindow* window, const char* text) {
  if (!IsLive(window)) return;
  window->text = text ? text : "";
  SDL_SetWindowTitle(window->sdl, window->text.c_str());
}

// The pointer refers to the window's own string, so it holds only until the text is changed or the
// window is destroyed.
const char* HostWindow_GetText(const HostWindow* window) { return IsLive(window) ? window->text.c_str() : ""; }
u32 HostWindow_GetStyle(const HostWindow* window) { return IsLive(window) ? window->style : 0; }

// Either output may be null, and a window that is gone reports 0 x 0.
void HostWindow_GetClientSize(const HostWindow* window, i32* width, i32* height) {
  int w = 0, h = 0;
  if (IsLive(window)) SDL_GetWindowSize(window->sdl, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

void HostWindow_GetPosition(const HostWindow* window, i32* x, i32* y) {
  int px = 0, py = 0;
  if (IsLive(window)) SDL_GetWindowPosition(window->sdl, &px, &py);
  if (x) *x = px;
  if (y) *y = py;
}

void HostWindow_UpdateSizeLimits(HostWindow* window) {
  if (IsLive(window)) ApplySizeLimits(window);
}

SDL_Window* HostWindow_GetSDLWindow(const HostWindow* window) { return IsLive(window) ? window->sdl : nullptr; }

// A null window is accepted: such a message reaches the caller's loop through a peek or get, but
// dispatching it does nothing.
bool HostWindow_PostMessage(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam) {
  if (window && !HostWindow_IsWindow(window)) return false;
  return Push(window, message, wParam, lParam);
}

// Tests IsLive and not HostWindow_IsWindow, so a message can still be sent to a window during its
// destroy message.
HostResult HostWindow_SendMessage(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam) {
  if (!IsLive(window)) return 0;
  return window->proc(window, message, wParam, lParam);
}

void HostWindow_PostQuitMessage(int exitCode) {
  g_quitPosted = true;
  g_quitCode = exitCode;
}

// Messages come out in the order they were posted, with quit made up on the spot once the ring is
// empty. Without remove, the same message or quit request is reported again next time.
bool HostWindow_PeekMessage(HostMessage* out, bool remove) {
  Pump();
  if (g_queueCount > 0) {
    *out = g_queue[g_queueHead];
    if (remove) {
      g_queueHead = (g_queueHead + 1) % kQueueSize;
      --g_queueCount;
    }
    return true;
  }
  if (g_quitPosted) {
    *out = {nullptr, HostMsg_Quit, (HostWParam)(intptr_t)g_quitCode, 0};
    if (remove) g_quitPosted = false;
    return true;
  }
  return false;
}

bool HostWindow_GetMessage(HostMessage* out) {
  for (;;) {
    if (HostWindow_PeekMessage(out, true)) return out->message != HostMsg_Quit;
    // Waits up to 10 ms without taking the event (null argument), so the next peek translates it.
    // The time limit makes the loop look again at the ring and the quit flag even if SDL stays
    // silent.
    if (g_videoStarted)
      SDL_WaitEventTimeout(nullptr, 10);
    else
      SDL_Delay(10);
  }
}

// Alt combinations arrive as system key-downs and so post no character. The character goes to the
// back of the queue, behind messages already waiting, and carries the key's own lParam.
bool HostWindow_TranslateMessage(const HostMessage* message) {
  if (!message || message->message != HostMsg_KeyDown) return false;
  switch (message->wParam) {
    case HostKey_Back:
    case HostKey_Tab:
    case HostKey_Return:
    case HostKey_Escape: return Push(message->window, HostMsg_Char, message->wParam, message->lParam);
    default: return false;
  }
}

HostResult HostWindow_DispatchMessage(const HostMessage* message) {
  // The window may have been destroyed after the message was taken from the queue, so it is
  // checked again here.
  if (!message || !HostWindow_IsWindow(message->window)) return 0;
  return message->window->proc(message->window, message->message, message->wParam, message->lParam);
}

// Closing destroys the window but posts no quit message; ending the message loop is a separate
// call to HostWindow_PostQuitMessage.
HostResult HostWindow_DefProc(HostWindow* window, u32 message, HostWParam, HostLParam) {
  if (message == HostMsg_Close) HostWindow_Destroy(window);
  return 0;
}

// Events still waiting inside SDL are not touched and are translated by the next pump.
void HostWindow_ClearQueue() {
  g_queueHead = 0;
  g_queueCount = 0;
  g_quitPosted = false;
  g_quitCode = 0;
}

// Only counts; the pointer SDL shows is not changed.
int HostWindow_ShowCursor(bool show) {
  g_cursorCount += show ? 1 : -1;
  return g_cursorCount;
}

// Starts video if needed, so it can be called before a window exists. Falls back to 640, and the
// height to 480, when there is no desktop mode to read.
i32 HostWindow_GetScreenWidth() {
  SDL_DisplayMode mode;
  if (StartVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode.w;
  return 640;
}

i32 HostWindow_GetScreenHeight() {
  SDL_DisplayMode mode;
  if (StartVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode.h;
  return 480;
}

HostWindow* HostWindow_GetForeground() {
  if (!g_videoStarted) return nullptr;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  for (HostWindow* w : g_windows)
    if (w->sdl == focus) return w;
  return nullptr;
}

void HostWindow_SetForeground(HostWindow* window) {
  if (HostWindow_IsWindow(window)) SDL_RaiseWindow(window->sdl);
}

bool HostWindow_KeepsDrawableSize() {
  // Before video starts there is no current driver to ask, so the environment variable that
  // selects one stands in for it.
  const char* driver = g_videoStarted ? SDL_GetCurrentVideoDriver() : std::getenv("SDL_VIDEODRIVER");
  return driver && std::strcmp(driver, "offscreen") == 0;
}

bool HostWindow_HasDisplay() {
  if (EnvSet("TOLVAR_NO_MESSAGE_BOX")) return false;
  const char* driver = g_videoStarted ? SDL_GetCurrentVideoDriver() : std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) return false;
  if (g_videoStarted) return driver != nullptr;
  // Reached only before video has started: a display server named in the environment is then taken
  // as a sign that a box can be shown.
  return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

void HostWindow_ShowBox(HostWindow* owner, const char* text, const char* title, u32 flags) {
  if (!HostWindow_HasDisplay()) return;
  u32 sdlFlags = SDL_MESSAGEBOX_ERROR;
  // The icon is in bits 4-7 of flags, so 0x41 counts as information. No icon also means
  // information, and other values keep the error icon set above.
  if ((flags & 0xF0) == HostBox_IconWarning) sdlFlags = SDL_MESSAGEBOX_WARNING;
  else if ((flags & 0xF0) == HostBox_IconInformation || (flags & 0xF0) == 0) sdlFlags = SDL_MESSAGEBOX_INFORMATION;
  SDL_ShowSimpleMessageBox(sdlFlags, title ? title : "", text ? text : "",
                           HostWindow_IsWindow(owner) ? owner->sdl : nullptr);
}

void HostWindow_MessageBox(HostWindow* owner, const char* text, const char* title, u32 flags) {
  // Printed and flushed before the box opens, because the box blocks until it is closed.
  std::fprintf(stderr, "%s\n", text ? text : "");
  std::fflush(stderr);
  HostWindow_ShowBox(owner, text, title, flags);
}

void HostWindow_Shutdown() {
  while (!g_windows.empty()) HostWindow_Destroy(g_windows.back());
  // Also removes messages posted without a window, which destroying the windows leaves in the
  // ring. Registered classes stay, so windows can be created again after a shutdown.
  HostWindow_ClearQueue();
  if (g_videoStarted) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_videoStarted = false;
  }
  g_cursorCount = 0;
}
