/*
 * Keeps the one text console: a grid of character cells, a cursor into it and the font it is drawn
 * with. Creating the task only marks the font for loading; the next draw loads it and makes the
 * grid, and a display-mode change frees both and sets the mark again. Printing formats into a
 * fixed buffer, cuts the text at line feeds and writes the pieces into the grid, so text printed
 * before the grid exists is dropped. Console tasks share this single record, and the latest one
 * created owns it.
 */
#include "render/screen/debugtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/resource.h"
#include "core/staterecord.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/settings.h"
#include "render/screen/screen.h"

namespace {
constexpr const char* kFontName = "LOCAL:debug.fnt";

// Everything the module keeps between calls; its stop resets the whole record.
struct DebugTextState {
  u16 type = kQTaskTypeUndefined;
  DebugConsole console{nullptr, 1, 0, 0, kDebugTextColumns, kDebugTextRows, 0, 0, 0};
  QTask* task = nullptr;
  u8 enabled = 0;  // the application's debug-text setting when the task was made
  u8 reload = 0;   // the next draw loads the font and makes the grid
  Sprite font{};
  bool fontLoaded = false;
  u8 ownViewport = 0;
  Viewport viewport{};
  char buffer[kDebugTextBufferSize] = {};
};
DebugTextState g_text;

void FreeGridAndFont() {
  // The grid was created with a pointer to the font, so it goes before the font is unloaded. Both
  // steps are guarded, which lets the draw, delete and stop paths call this in any state.
  if (g_text.console.grid) TextGrid_Free(g_text.console.grid);
  g_text.console.grid = nullptr;
  if (g_text.fontLoaded) Sprite_Unload(&g_text.font);
  g_text.fontLoaded = false;
}

void DebugText_OnModeChange() {
  if (!g_text.enabled) return;
  g_text.reload = 1;
  if (g_text.fontLoaded) FreeGridAndFont();
}

void DebugText_OnCreate(QTask*, void*) { g_text.reload = 1; }

void DebugText_OnDelete(QTask* task, void*) {
  // Without this test, the late deletion of the replaced task would free the grid, font and
  // viewport that its successor is using.
  if (task != g_text.task) return;  // an older console that a newer one replaced
  FreeGridAndFont();
  if (g_text.ownViewport) Viewport_Free(&g_text.viewport);
  g_text.ownViewport = 0;
  g_text.task = nullptr;
}

void DebugText_Render() {
  if (g_text.reload) {
    FreeGridAndFont();
    std::memset(&g_text.font, 0, sizeof g_text.font);
    g_text.fontLoaded = Sprite_Load(&g_text.font, kFontName) != nullptr;
    if (g_text.fontLoaded) g_text.console.grid = TextGrid_Create(g_text.console.columns, g_text.console.rows, &g_text.font);
    // Cleared even when the load failed, so a font that cannot be loaded is not tried again on
    // every draw, only after a mode change or a new console.
    g_text.reload = 0;
  }
  if (g_text.console.visible && g_text.console.grid)
    TextGrid_Draw(g_text.console.grid, f32(g_text.console.x), f32(g_text.console.y), 128, 128, 128, 1.0f, 1.0f, 0,
                  g_text.console.layer);
}

void DebugText_OnDraw(QTask*, void*) {
  if (g_text.ownViewport) {
    // Fitted before it is made active: the active copy is what strips are clipped against.
    if (g_text.enabled && g_text.reload) {
      // Refitted only while a reload is due, that is on the first draw and after a mode change.
      // This must come before DebugText_Render, which clears the mark.
      const DisplayMode* mode = Display_GetMode();
      const f32 rect[4] = {0, 0, f32(mode->width), f32(mode->height)};
      Viewport_SetRect(&g_text.viewport, rect);
    }
    Viewport_Activate(&g_text.viewport, true);
  }
  if (g_text.enabled) DebugText_Render();
}

// The cursor to the start of the next row; on the last row the grid scrolls instead.
void NewLine() {
  g_text.console.cursorColumn = 0;
  // With 60 rows, a cursor on row 58 moves to 59; from 59 it stays there and the grid moves up by
  // one row.
  if (g_text.console.cursorRow + 1 >= g_text.console.rows) {
    g_text.console.cursorRow = g_text.console.rows - 1;
    TextGrid_Scroll(g_text.console.grid, 1);
  } else {
    ++g_text.console.cursorRow;
  }
}

// Writes from the cursor on through the cells, row after row, up to the grid's last cell.
void WritePiece(const char* text, size_t length) {
  char run[kDebugTextColumns + 1];
  // Local copies: the shared cursor is left for the caller to advance.
  i32 column = g_text.console.cursorColumn, row = g_text.console.cursorRow;
  while (length > 0 && row < g_text.console.rows) {
    // Takes what still fits in the row. With 80 columns, 25 characters from column 70 are split
    // into 10 on this row and 15 on the next from column 0. A piece therefore never exceeds one
    // row, which is what run has room for besides its terminator.
    const size_t take = std::min(length, size_t(g_text.console.columns - column));
    std::memcpy(run, text, take);
    run[take] = 0;
    TextGrid_Print(g_text.console.grid, run, column, row);
    text += take;
    length -= take;
    column = 0;
    ++row;
  }
}
}  // namespace

void DebugText_Init() {
  StateRecord_Reset(&g_text);
  Display_AddModeCallback(DebugText_OnModeChange);
  g_text.type = QTaskType_Define("DebugText", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_text.type, QTaskEvent_Create, DebugText_OnCreate);
  QTaskType_SetHandler(g_text.type, QTaskEvent_Delete, DebugText_OnDelete);
  // The draw event's number exists only once Screen_Init has run, so the screen module has to
  // start before this one.
  QTaskType_SetHandler(g_text.type, Screen_GetDrawEvent(), DebugText_OnDraw);
  u32 size = 0;
  const u8* image = DebugFont_GetImage(&size);
  // Registers the built-in image under the name that DebugText_Render later loads the font by.
  Resource_AddMemory(kFontName, size, const_cast<u8*>(image));
}

void DebugText_Shutdown() {
  QTaskType_Undefine(g_text.type);
  g_text.type = kQTaskTypeUndefined;
  Resource_Remove(kFontName);
  Display_RemoveModeCallback(DebugText_OnModeChange);
  // Covers a console whose task was not deleted before the stop; after DebugText_OnDelete there is
  // nothing left here to free.
  FreeGridAndFont();
  if (g_text.ownViewport) Viewport_Free(&g_text.viewport);
  StateRecord_Reset(&g_text);
}

u16 DebugText_GetTypeId() { return g_text.type; }

QTask* DebugText_Create(QTask* parent, u8 ownViewport) {
  // A console that replaces an earlier one takes over the single viewport record.
  if (g_text.ownViewport) Viewport_Free(&g_text.viewport);
  g_text.ownViewport = 0;
  g_text.task = QTask_New(parent, g_text.type, nullptr);
  g_text.enabled = App_GetDebugText() ? 1 : 0;
  if (ownViewport) {
    Viewport_Create(&g_text.viewport, 1);
    g_text.ownViewport = 1;
  }
  return g_text.task;
}

bool DebugText_IsEnabled() { return g_text.enabled != 0; }
Sprite* DebugText_GetFont() { return g_text.fontLoaded ? &g_text.font : nullptr; }
const DebugConsole* DebugText_GetConsole() { return &g_text.console; }

void DebugText_SetCursor(i32 column, i32 row) {
  if (!g_text.enabled) return;
  // Out-of-range positions go to the nearest cell: column 95 becomes 79 and row -3 becomes 0.
  g_text.console.cursorColumn = std::clamp(column, 0, g_text.console.columns - 1);
  g_text.console.cursorRow = std::clamp(row, 0, g_text.console.rows - 1);
}

void DebugText_Clear() {
  if (!g_text.enabled || !g_text.console.grid) return;
  TextGrid_Clear(g_text.console.grid);
  g_text.console.cursorColumn = g_text.console.cursorRow = 0;
}

void DebugText_Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugText_VPrintf(format, args);
  va_end(args);
}

void DebugText_VPrintf(const char* format, va_list args) {
  if (!g_text.enabled || !g_text.console.grid) return;
  // Keeps at most 255 characters and the terminating zero; longer text is cut, including any line
  // feeds in the lost part.
  std::vsnprintf(g_text.buffer, sizeof g_text.buffer, format, args);
  const char* piece = g_text.buffer;
  for (;;) {
    const char* feed = std::strchr(piece, '\n');
    if (!feed) break;
    WritePiece(piece, size_t(feed - piece));
    NewLine();
    piece = feed + 1;
  }
  const size_t length = std::strlen(piece);
  WritePiece(piece, length);
  // Advances the cursor one cell per character, so a filled row goes through NewLine. Three
  // characters from column 78 give 79, then 0 on the next row, then 1.
  for (size_t i = 0; i < length; ++i)
    if (++g_text.console.cursorColumn >= g_text.console.columns) NewLine();
}
