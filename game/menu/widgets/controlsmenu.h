// The key-binding page's widget: one row per player action, ten at a time, the action's name
// on the left and its key or mouse button on the right. A click on a row waits for the next
// key or button and binds it to that action; an action that had the key takes the row's old
// key. Rows are read from the active profile on Update and written back on Leave.
#pragma once
#include "core/types.h"
#include "game/menu/menuwindow.h"

struct TextObject;
struct KeyStateTable;

constexpr u32 kControlsMaxRows = 64;
constexpr i32 kControlsVisibleRows = 10;
constexpr i32 kControlsRowHeight = 20;

struct ControlsMenu {
  MenuWindow window;
  TextObject* actionTexts[kControlsMaxRows];
  TextObject* keyTexts[kControlsMaxRows];
  i32 keyIndex[kControlsMaxRows];  // into the key table, -1 none
  i32 offset;                      // the first row shown, "%s.nOffset"
  u8 exported;
  u8 waiting;
  i8 resetRequest;  // "%s.isReset": set by a script, acted on and cleared by the next tick
  i32 selectedRow;  // -1 none
};

void ControlsMenu_DefineType();
void ControlsMenu_Shutdown();
u16 ControlsMenu_GetTypeId();

void ControlsMenu_SetRowKey(QTask* menu, i32 row, i32 keyIndex);
// The first binding of the active profile for the row's action, or -1.
i32 ControlsMenu_FindBinding(i32 row);
// The first key table entry of (device << 30) | code, or -1.
i32 ControlsMenu_FindKey(u32 device, u32 code);
// The key's value (device << 30 | code); 0 for an index outside the table.
u32 ControlsMenu_GetKeyValue(i32 keyIndex);
// The first key table entry down now: a keyboard key whose state byte has 0x80, a mouse entry
// whose bits equal the button word; the two Windows keys never count. -1 when none is.
i32 ControlsMenu_ScanKeys(const KeyStateTable& keys, u32 mouseButtons);
// Gives the selected row the key and the row's old key to every other row that had it, then
// stops waiting.
void ControlsMenu_TakeKey(QTask* menu, i32 keyIndex);
// Starts waiting for a key for the row under a click at menu y.
void ControlsMenu_SelectAt(QTask* menu, i32 y);
