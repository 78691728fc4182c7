#include "render/screen/screengrab.h"

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/staterecord.h"
#include "platform/display/display.h"
#include "platform/input/keyboard.h"
#include "render/screen/screen.h"

namespace {
// Everything the module keeps between calls; its stop resets the whole record.
struct ScreenGrabState {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  u8 single = 0;     // a single grab is requested
  u8 recording = 0;  // every rendered frame is grabbed
  i32 number = 0;    // of the next picture
  i32 step = kScreenGrabBlock;
  // The frame count at the single request: a request that a rendered frame did not serve (no
  // ScreenGrab is drawn, as among a level's objects) is dropped at the next tick, or the Flow
  // would stay in its unpaced mode for good.
  u32 singleFrame = 0;
};
ScreenGrabState g_grab;

constexpr const char* kDefaultFolder = "LOCAL:grab";
// Key codes of the keyboard's state table.
constexpr u8 kKeyS = 0x1F, kKeyZ = 0x2C, kKeyCapsLock = 0x3A, kKeyPad8 = 0x48, kKeyPrintScreen = 0xB7;

bool Pressed(u8 key) { return Keyboard_IsDown(key) && !Keyboard_WasDown(key); }

void SetFolder(ScreenGrabTask* g, const char* text) {
  if (g->folder) Mem_Free(g->folder);
  const size_t n = std::strlen(text);
  g->folder = static_cast<char*>(Mem_Alloc(n + 1, 4));
  std::memcpy(g->folder, text, n + 1);
}

void ScreenGrab_OnCreate(QTask* task, void*) {
  auto* g = QTask_As<ScreenGrabTask>(task);
  g->folder = nullptr;
  g->record = 0;
  g->previousRecord = 0;
}

void ScreenGrab_OnDelete(QTask* task, void*) {
  auto* g = QTask_As<ScreenGrabTask>(task);
  if (g->folder) Mem_Free(g->folder);
  g->folder = nullptr;
}

void ScreenGrab_OnRun(QTask*, void*) {
  if (g_grab.single && Screen_GetFrameCount() != g_grab.singleFrame) g_grab.single = 0;
  const bool printScreen = Pressed(kKeyPrintScreen);
  const bool caps = Keyboard_IsDown(kKeyCapsLock), z = Keyboard_IsDown(kKeyZ);
  if ((Keyboard_IsDown(kKeyS) && printScreen) || Pressed(kKeyPad8)) {
    g_grab.single = 1;
    g_grab.singleFrame = Screen_GetFrameCount();
    g_grab.step = kScreenGrabBlock;
  }
  if (caps && !z && printScreen) {
    if (!g_grab.recording) g_grab.step = kScreenGrabBlock;
    g_grab.recording = 1;
  }
  if (caps && z && printScreen) {
    g_grab.step = kScreenGrabBlock;
    g_grab.recording = 0;
  }
}

void ScreenGrab_OnLevelLoaded(QTask* task, void*) {
  auto* g = QTask_As<ScreenGrabTask>(task);
  if (g->folder && !ScreenGrab_IsFolderAllowed(g->folder)) {
    Sys_Warning("ScreenGrab: folder \"%s\" lies outside the data folder; %s is used", g->folder,
                kDefaultFolder);
    Mem_Free(g->folder);
    g->folder = nullptr;
  }
  if (!g->folder) SetFolder(g, kDefaultFolder);
  if (g->record && !g->previousRecord) {
    g_grab.step = kScreenGrabBlock;
    g_grab.recording = 1;
  }
  if (!g->record) g_grab.recording = 0;
  g->previousRecord = g->record;
}

// A folder that was never checked (the task was not loaded from a level) is checked here.
void ScreenGrab_OnDraw(QTask* task, void*) {
  if (!ScreenGrab_IsActive()) return;
  const char* folder = QTask_As<ScreenGrabTask>(task)->folder;
  ScreenGrab_SaveFrame(folder && ScreenGrab_IsFolderAllowed(folder) ? folder : kDefaultFolder);
}

void ScreenGrab_GetParams(QTask*, void* param) { *static_cast<ParamList**>(param) = g_grab.params; }

bool Fits(char* out, const char* format, const char* folder, i32 number) {
  const int n = std::snprintf(out, kFSPathSize, format, folder, number);
  return n >= 0 && n < int(kFSPathSize);
}

void PutU16(u8* p, u16 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

void ScreenGrab_Init() {
  StateRecord_Reset(&g_grab);
  g_grab.type = QTaskType_Define("ScreenGrab", sizeof(ScreenGrabTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_grab.type, QTaskEvent_Create, ScreenGrab_OnCreate);
  QTaskType_SetHandler(g_grab.type, QTaskEvent_Run, ScreenGrab_OnRun);
  QTaskType_SetHandler(g_grab.type, Screen_GetDrawEvent(), ScreenGrab_OnDraw);
  // The folder text is the task's own copy.
  QTaskType_SetHandler(g_grab.type, QTaskEvent_Delete, ScreenGrab_OnDelete);
  QTaskType_SetHandler(g_grab.type, ParamEvent_LevelLoaded(), ScreenGrab_OnLevelLoaded);
  QTaskType_SetHandler(g_grab.type, ParamEvent_GetDeclarations(), ScreenGrab_GetParams);
  ScreenGrabTask g{};
  g_grab.params = ParamList_Create(2);
  Param_Declare(g_grab.params, &g, &g.folder, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(g_grab.params, &g, &g.record, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
}

void ScreenGrab_Shutdown() {
  ParamList_Free(g_grab.params);
  QTaskType_Undefine(g_grab.type);
  StateRecord_Reset(&g_grab);
}

u16 ScreenGrab_GetTypeId() { return g_grab.type; }
bool ScreenGrab_IsActive() { return g_grab.single || g_grab.recording; }

bool ScreenGrab_IsFolderAllowed(const char* folder) {
  const char* colon = std::strchr(folder, ':');
  if (!colon || colon == folder) return false;  // a device or alias name comes first
  const char* rest = colon + 1;
  // An empty folder would put the pictures at "/A0000000.tga": as absolute as a leading slash.
  if (!*rest || IsSeparator(*rest)) return false;
  for (const char* p = rest; *p;) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    if (std::memchr(p, ':', size_t(end - p))) return false;
    p = *end ? end + 1 : end;
  }
  // The longest picture name must still be a legal path.
  char probe[kFSPathSize];
  return Fits(probe, "%s/A%07d.tga", folder, 9999999);
}

void ScreenGrab_WriteTgaHeader(u8 out[kTgaHeaderSize], u16 width, u16 height) {
  std::memset(out, 0, kTgaHeaderSize);
  out[2] = 2;  // uncompressed true colour
  PutU16(out + 12, width);
  PutU16(out + 14, height);
  out[16] = 24;
  out[17] = 0x20;  // first row at the top
}

void ScreenGrab_SaveFrame(const char* given) {
  if (!ScreenGrab_IsActive()) return;
  g_grab.single = 0;
  if (g_grab.step == i32(kScreenGrabBlock)) g_grab.number -= g_grab.number % i32(kScreenGrabBlock);

  char folder[kFSPathSize];
  if (!given || !*given) given = kDefaultFolder;
  std::snprintf(folder, sizeof folder, "%s", given);
  const size_t n = std::strlen(folder);
  if (n > 0 && IsSeparator(folder[n - 1])) folder[n - 1] = 0;

  char name[kFSPathSize];
  FSFile* probe = nullptr;
  if (std::strlen(given) < kFSPathSize && Fits(name, "%s/empty.dat", folder, 0))
    probe = FS_Open(name, "w");
  if (!probe) {
    Sys_Warning("%s DOESN'T EXIST", folder);
    return;
  }
  FS_Close(probe);

  for (;;) {
    if (!Fits(name, "%s/A%07d.tga", folder, g_grab.number)) {
      Sys_Warning("%s DOESN'T EXIST", folder);
      return;
    }
    FSFile* existing = FS_Open(name, "r");
    if (!existing) break;
    FS_Close(existing);
    g_grab.number += g_grab.step;
  }
  g_grab.step = 1;
  g_grab.number += 1;

  const DisplayMode* mode = Display_GetMode();
  const u32 width = mode->width, height = mode->height;
  const size_t bytes = size_t(width) * height * 3;
  u8* pixels = nullptr;
  if (bytes) {
    pixels = static_cast<u8*>(Mem_Alloc(bytes, 16));
    std::memset(pixels, 0, bytes);
    Display_Snapshot(pixels);
  }
  FSFile* out = FS_Open(name, "w");
  if (out) {
    u8 header[kTgaHeaderSize];
    ScreenGrab_WriteTgaHeader(header, u16(width), u16(height));
    FS_Write(out, header, kTgaHeaderSize);
    if (bytes) FS_Write(out, pixels, u32(bytes));
    FS_Sync(out);
    FS_Close(out);
  }
  if (pixels) Mem_Free(pixels);
}
