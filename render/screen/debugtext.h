// The debug text console: a developer overlay of 80 x 60 characters over the whole display
// that other modules print into, drawn in a small font built into the program (registered as
// the memory resource "LOCAL:debug.fnt"). It is enabled by the application's debug-text
// setting when its task is created; printing while it is off does nothing.
//
// Printing runs through the grid's cells from the cursor on, row after row; a line feed puts
// the cursor at the start of the next row, and on the last row scrolls the grid up one row
// instead. Text past the last cell of the grid is clipped.
#pragma once
#include <cstdarg>

#include "core/task.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"

constexpr i32 kDebugTextColumns = 80;
constexpr i32 kDebugTextRows = 60;
constexpr u32 kDebugTextBufferSize = 256;

struct DebugConsole {
  TextGrid* grid;  // none until the font is loaded
  u8 visible;
  i32 x, y;
  i32 columns, rows;
  i32 cursorColumn, cursorRow;
  i32 layer;
};

void DebugText_Init();
void DebugText_Shutdown();
u16 DebugText_GetTypeId();
QTask* DebugText_Create(QTask* parent, u8 ownViewport);
bool DebugText_IsEnabled();
// The loaded debug font or null.
Sprite* DebugText_GetFont();
const DebugConsole* DebugText_GetConsole();
// Each does nothing unless the console is enabled; Clear and printing also need the grid,
// which exists from the first draw after creation or a mode change.
void DebugText_SetCursor(i32 column, i32 row);
void DebugText_Clear();
void DebugText_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugText_VPrintf(const char* format, va_list args);

// The built-in font image: a packed font in cells of 8 x 8 pixels, made at build time.
const u8* DebugFont_GetImage(u32* size);
