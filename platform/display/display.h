// The display layer: the one door through which the rest of the system opens, switches,
// presents and clears the screen.
//
// It owns ten named display methods that every render mode implements its own way, the table
// of display modes the hardware offers, the current mode, the placement of the main window for
// it, three callback lists (mode change, draw, end of frame) and the two frame steps the
// Screen task calls on every render. It also installs the fatal and warning hooks that take
// the display out of its mode around a message box.
#pragma once
#include "core/types.h"

constexpr u32 kDisplayModeTableSize = 1000;
constexpr u32 kDisplayCallbackPoolSize = 32;
constexpr u32 kDisplayDeviceTextSize = 128;

// Built, copied and compared by value.
struct DisplayMode {
  u32 width;
  u32 height;
  u32 backBufferCount;  // 2 in the enumerated table, 1 in requests
  u32 bitsPerPixel;     // 8, 16, 24 or 32
  u8 requestFlag;       // 1 in every request a caller builds, 0 in the enumerated table
  i32 renderMode;       // the render mode implementing it; -1 once the mode was left
  char deviceId[kDisplayDeviceTextSize];  // "{GUID}" of the adapter; empty: the current one
  char deviceName[kDisplayDeviceTextSize];
};

// One entry of Display_EnumDevices' array.
struct DisplayDeviceEntry {
  char deviceId[kDisplayDeviceTextSize];
  char deviceName[kDisplayDeviceTextSize];
};

// The argument of a render mode's "Enum".
struct DisplayEnumArgs {
  DisplayDeviceEntry* devices;
  u32* count;  // out: the number of devices found
  u32 capacity;
};

using DisplayCallbackFn = void (*)();
struct DisplayCallbackNode {
  DisplayCallbackNode* next;
  DisplayCallbackFn function;
};

// Client rectangle of the main window for a mode.
struct DisplayRect {
  i32 left, top, right, bottom;
};

// Fatal "Display can only be opened once!" when open already.
void Display_Init();
void Display_Shutdown();
bool Display_IsOpen();
bool Display_IsModeSet();

void Display_SetMode(DisplayMode* request);
void Display_UnsetMode(DisplayMode* next);
DisplayMode* Display_GetMode();
// height x 4 / (width x 3) of the current mode.
double Display_GetAspectCorrection();

// The devices found (capacity bounds what is written, not the answer); 0 when the active mode
// has no "Enum".
u32 Display_EnumDevices(DisplayDeviceEntry* devices, u32 capacity);
// Mask bits: 1 width, 2 height, 4 bitsPerPixel, 8 renderMode. A null filter matches all.
using DisplayModeCallback = void (*)(DisplayMode* mode);
u32 Display_EnumModes(const DisplayMode* filter, u8 mask, DisplayModeCallback callback);
// The render modes' enumeration appends here; false once the table holds 1000 modes.
bool Display_AddEnumeratedMode(const DisplayMode* mode);
u32 Display_GetModeCount();
DisplayMode* Display_GetModeEntry(u32 index);

void Display_SwapBuffers();
void Display_Clear();
void Display_SetClearColor(u8 r, u8 g, u8 b);
void Display_GetClearColor(u32* r, u32* g, u32* b);
u32 Display_GetFrameCount();

// Start of each render: present the previous frame, clear, reset frame memory, then the
// end-of-frame callbacks.
void Display_EndFrame();
// Draws the queued viewports, then the draw callbacks.
void Display_DrawFrame();
struct PrimitiveRecord;
void Display_DrawPrimitive(PrimitiveRecord* record);
void Display_Snapshot(void* destination);

// Adding links a node at the head (lists run newest first); fatal "No more Display callbacks
// available." when all 32 nodes are taken. Removing unlinks the first node holding the
// function, gives it back to the pool and answers whether one was found.
void Display_AddModeCallback(DisplayCallbackFn function);
bool Display_RemoveModeCallback(DisplayCallbackFn function);
void Display_AddEndFrameCallback(DisplayCallbackFn function);
bool Display_RemoveEndFrameCallback(DisplayCallbackFn function);
// Calls every function of a chain in chain order.
void Display_RunCallbacks(DisplayCallbackNode* first);

// The profile's device id and name, kept (not copied) for the movie player.
void Display_SetDeviceNames(const char* deviceId, const char* deviceName);
const char* Display_GetProfileDeviceId();
const char* Display_GetProfileDeviceName();

// The window rectangle for a mode: the whole screen when full screen, else centred (which is
// negative on a side where the mode is larger than the screen).
DisplayRect Display_GetWindowRect(const DisplayMode* mode, bool fullScreen, i32 screenWidth,
                                  i32 screenHeight);

i32 Display_GetOpenMethod();
i32 Display_GetCloseMethod();
i32 Display_GetSetModeMethod();
i32 Display_GetUnsetModeMethod();
i32 Display_GetVSyncMethod();
i32 Display_GetSwapBuffersMethod();
i32 Display_GetClearMethod();
i32 Display_GetEnumMethod();
i32 Display_GetGFXCapsMethod();
i32 Display_GetClipWindowPrimitive();
i32 Display_GetBlitPrimitive();
i32 Display_GetSnapshotPrimitive();

// The message hooks the display installs.
void Display_FatalHook(const char* text);
// In full screen the warning hook leaves the mode around the box and sets it again; in a
// window the mode stays.
void Display_WarningHook(const char* text);
