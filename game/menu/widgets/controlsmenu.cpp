/*
 * Lets the player rebind actions in a scrolling two-column table and moves the result between the
 * active profile and the screen. Update turns each action's binding into an index in the key
 * table, the rows are edited as such indices, and Leave turns them back into device and code.
 * Between those two events the profile is untouched, so a reset or a new key changes only the
 * rows. Run switches between two states: idle, where a click selects a row and captures the menu
 * input, and waiting, where the next key or Escape ends the capture. Scripts reach the widget
 * through two bound variables and two conversion functions for a scroll control.
 */
#include "game/menu/widgets/controlsmenu.h"

#include <cstdio>
#include <initializer_list>
#include <cstdlib>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "game/menu/menumanager.h"
#include "game/menu/widgets/menuwidget.h"
#include "game/options/gameoptions.h"
#include "game/shell/loadingscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/text.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "render/screen/screen.h"

namespace {

// Column widths in menu pixels; together they give the window width of 360.
constexpr i32 kActionColumn = 210;
constexpr i32 kKeyColumn = 150;
constexpr u8 kEscape = 1;
constexpr u32 kLeftWindows = 219, kRightWindows = 220;
constexpr const char* kConvertFromOffset = "ControlsMenu_ConvertFloatFromOffset";
constexpr const char* kConvertFromFloat = "ControlsMenu_ConvertOffsetFromFloat";

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
// Shared by all menus of this type and reset by each Create; it only picks the key sound.
RandState g_random;

ControlsMenu* Menu(QTask* t) { return QTask_As<ControlsMenu>(t); }
i32 Rows() { return (i32)Config_GetActionCount(); }
// Checks both the action table and the fixed arrays, so it also serves as the loop condition: with
// 70 actions the loops stop after row 63.
bool IsRow(i32 row) { return row >= 0 && row < Rows() && row < (i32)kControlsMaxRows; }

u32 ActionValue(i32 row) {
  u32 value = 0;
  Config_GetActionEntry((u32)row, &value, nullptr);
  return value;
}
const char* ActionName(i32 row) {
  const char* name = "";
  Config_GetActionEntry((u32)row, nullptr, &name);
  return name;
}
const char* KeyName(i32 keyIndex) {
  const char* name = "";
  if (keyIndex >= 0) Config_GetKeyEntry((u32)keyIndex, nullptr, &name);
  return name;
}

// Clears each pointer after freeing it, because both a level load and Delete come through here and
// the second must not free a text again.
void FreeTexts(ControlsMenu* m) {
  for (i32 i = 0; i < (i32)kControlsMaxRows; ++i) {
    if (m->actionTexts[i]) Text_Free(m->actionTexts[i]);
    if (m->keyTexts[i]) Text_Free(m->keyTexts[i]);
    m->actionTexts[i] = m->keyTexts[i] = nullptr;
  }
}

void Create(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  ControlsMenu* m = Menu(task);
  m->window.x = 300;
  m->window.y = 230;
  m->window.width = kActionColumn + kKeyColumn;
  m->window.height = kControlsVisibleRows * kControlsRowHeight;
  m->window.centreHorizontally = m->window.centreVertically = 1;
  // The text pointers must be null before the first level load, since FreeTexts frees whatever is
  // not null.
  for (i32 i = 0; i < (i32)kControlsMaxRows; ++i) {
    m->actionTexts[i] = m->keyTexts[i] = nullptr;
    m->keyIndex[i] = -1;
  }
  m->offset = 0;
  m->exported = m->waiting = 0;
  m->resetRequest = 0;
  m->selectedRow = -1;
  Rand_Reset(g_random);
}

void UnexportVars(QTask* task, void*) {
  ControlsMenu* m = Menu(task);
  if (!m->exported) return;
  for (const char* format : {"%s.nOffset", "%s.isReset"}) MenuWidget_UnbindVar(task, format);
  m->exported = 0;
}

// The script variables point straight at fields of this task, so they must be unbound before it
// goes away; Delete does that as well. The flag keeps a repeated export or unexport from acting
// twice.
void ExportVars(QTask* task, void*) {
  ControlsMenu* m = Menu(task);
  if (m->exported) return;
  MenuWidget_BindVar(task, "%s.nOffset", MenuWidget_BindLong, &m->offset);
  MenuWidget_BindVar(
      task, "%s.isReset", [](const char* name, void* flag) { return Script_BindChar(name, static_cast<i8*>(flag)); },
      &m->resetRequest);
  m->exported = 1;
}

void Delete(QTask* task, void* param) {
  FreeTexts(Menu(task));
  UnexportVars(task, param);
}

// Key texts start empty and get their names in Update. Without the font the texts stay null: such
// rows are drawn without words, but their key indices still work.
void OnLevelLoaded(QTask* task, void* param) {
  ControlsMenu* m = Menu(task);
  FreeTexts(m);
  if (Sprite* font = MenuWidget_FindFont(&m->window, "font1.fnt")) {
    for (i32 i = 0; IsRow(i); ++i) {
      m->actionTexts[i] = Text_Create(font, 0, 0, MenuWidget_Text(&m->window, ActionName(i)));
      m->keyTexts[i] = Text_Create(font, 0, 0, "");
    }
  }
  MenuWindow_Load(task, param);
}

void Update(QTask* task, void* param) {
  ControlsMenu* m = Menu(task);
  const InputBinding* bindings = Config_GetBindings();
  for (i32 i = 0; IsRow(i); ++i) {
    // FindBinding returns -1 when there is no binding array, so the array is indexed only when it
    // exists.
    const i32 b = ControlsMenu_FindBinding(i);
    // An action without a binding shows no key.
    const i32 k = b >= 0 ? ControlsMenu_FindKey(bindings[b].device, bindings[b].code) : -1;
    if (m->actionTexts[i]) Text_SetString(m->actionTexts[i], MenuWidget_Text(&m->window, ActionName(i)));
    ControlsMenu_SetRowKey(task, i, k);
  }
  MenuWindow_ForwardUpdate(task, param);
}

void Leave(QTask* task, void* param) {
  ControlsMenu* m = Menu(task);
  InputBinding* bindings = Config_GetBindings();
  for (i32 i = 0; IsRow(i); ++i) {
    const i32 b = ControlsMenu_FindBinding(i);
    // A row without a key (a joypad binding) and an action without a binding keep what they
    // have: there is nothing to write, or nowhere.
    if (b < 0 || m->keyIndex[i] < 0) continue;
    // The value carries the device in its top two bits and the code in the lower 30: 0xC0000001
    // splits into device 3 and code 1. Only the first binding of an action is written, the same
    // one Update read.
    const u32 v = ControlsMenu_GetKeyValue(m->keyIndex[i]);
    bindings[b].device = (v >> 30) & 3;
    bindings[b].code = v & 0x3FFFFFFFu;
  }
  MenuWindow_ForwardLeave(task, param);
}

// Ends the capture begun in SelectAt. The queue is emptied so that the key just bound, or the
// Escape that cancelled, is not read again from it as menu input.
void StopWaiting(QTask* task) {
  ControlsMenu* m = Menu(task);
  KeyQueue_Clear();
  if (m->window.owner) MenuManager_ReleaseInput(m->window.owner);
  m->waiting = 0;
  m->selectedRow = -1;
}

void Run(QTask* task, void* param) {
  ControlsMenu* m = Menu(task);
  if (m->resetRequest) {
    const InputBinding* defaults = Config_GetDefaultBindings();
    for (i32 i = 0; IsRow(i); ++i) {
      i32 k = -1;
      // Takes the first default of this action whose key is in the key table. If there is none, k
      // stays -1 and the row is blank, which Leave skips.
      for (u32 d = 0; d < kConfigDefaultBindingCount && k < 0; ++d)
        if (defaults[d].actionBits == ActionValue(i)) k = ControlsMenu_FindKey(defaults[d].device, defaults[d].code);
      ControlsMenu_SetRowKey(task, i, k);
    }
    m->resetRequest = 0;
  }
  if (m->waiting) {
    // Escape is tested before the scan, so while waiting it cancels and is not bound.
    if (Keyboard_IsDown(kEscape)) {
      // The index did not change while waiting; setting it again replaces the prompt with the old
      // key's name.
      ControlsMenu_SetRowKey(task, m->selectedRow, IsRow(m->selectedRow) ? m->keyIndex[m->selectedRow] : -1);
      MenuWidget_PlayWave("menu_cancel");
      StopWaiting(task);
    } else {
      const i32 k = ControlsMenu_ScanKeys(Keyboard_GetState(), Mouse_GetState().buttons);
      if (k >= 0) ControlsMenu_TakeKey(task, k);
    }
  } else {
    i32 cursorY = 0;
    MenuWindow_HitTest(&m->window, m->window.x, m->window.y, m->window.width, m->window.height, nullptr, &cursorY);
    if (m->window.clicked) ControlsMenu_SelectAt(task, cursorY);
  }
  MenuWindow_Run(task, param);
}

// Holds at most five points, enough for a closed rectangle.
void QueueLine(const f32 (*points)[2], u32 count, f32 alpha) {
  QVertex v[5] = {};
  for (u32 i = 0; i < count; ++i) v[i] = {points[i][0], points[i][1], 1.0f, 0, 0, alpha, 0, 1.0f, 0};
  Menu_DrawLineStrip(v, count, kMenuBlendFlag);
}

void Draw(QTask* task, void* param) {
  ControlsMenu* m = Menu(task);
  MenuWindow_Render(task, param);
  const f32 a = MenuWidget_TextFade(&m->window);
  const f32 dx = (f32)MenuWindow_GetDisplayX(&m->window), dy = (f32)MenuWindow_GetDisplayY(&m->window);
  const f32 w = (f32)m->window.width, h = (f32)m->window.height;
  // The fifth point repeats the first to close the strip.
  const f32 outline[5][2] = {{dx + 1, dy + 1}, {dx + w, dy + 1}, {dx + w, dy + h}, {dx + 1, dy + h}, {dx + 1, dy + 1}};
  QueueLine(outline, 5, a);
  const f32 divider[2][2] = {{dx + kActionColumn + 1, dy + 1}, {dx + kActionColumn + 1, dy + h}};
  QueueLine(divider, 2, a);
  for (i32 n = 0; n < kControlsVisibleRows; ++n) {
    const i32 row = m->offset + n;
    const f32 y = dy + (f32)(kControlsRowHeight * n);
    if (IsRow(row) && m->actionTexts[row] && m->keyTexts[row]) {
      MenuWidget_DrawText(m->actionTexts[row], dx + 4, y + 5, 0, 128, 0, a);
      MenuWidget_DrawText(m->keyTexts[row], dx + kActionColumn + 4, y + 5, 128, 85, 0, a);
    }
    // Shading follows the row number and not the place on screen, so the stripes move with the
    // text when the list scrolls. Rows outside the table still get their background.
    const bool odd = (row & 1) != 0;
    Draw2D_RectAlpha(dx, y, kActionColumn, kControlsRowHeight, 0, odd ? 16 : 32, 0, a / 2, kMenuBlendFlag, 0);
    Draw2D_RectAlpha(dx + kActionColumn, y, kKeyColumn, kControlsRowHeight, 0, odd ? 32 : 48, 0, a / 2, kMenuBlendFlag, 0);
  }
}

// Maps the first visible row to a fraction of the scroll range. With 30 actions the range is 30 -
// 10 = 20, so offset 5 gives 0.25; the cast keeps the division real.
ScriptValue* ConvertFloatFromOffset(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const f64 q = (f64)Script_GetIntArg(args, 0) / (Rows() - kControlsVisibleRows);
  ScriptValue_SetReal(out, q);
  return out;
}

// The reverse mapping: with 30 actions, 0.25 gives 20 * 0.25 + 0.5 = 5.5. The added half makes a
// later truncation land on the nearest row, here 5.
ScriptValue* ConvertOffsetFromFloat(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const f64 r = (Rows() - kControlsVisibleRows) * (f64)(f32)Script_GetRealArg(args, 0) + 0.5;
  ScriptValue_SetReal(out, r);
  return out;
}

}  // namespace

void ControlsMenu_DefineType() {
  // Level files set nothing: the parameter list is empty.
  g_type = MenuWidget_DefineType("ControlsMenu", sizeof(ControlsMenu),
                                 {Create, Delete, Run, Draw, OnLevelLoaded, Update, Leave, nullptr, ExportVars,
                                  UnexportVars},
                                 0, &g_params);
  Script_RegisterRealFunction(kConvertFromOffset, ConvertFloatFromOffset, 0, 1);
  Script_RegisterRealFunction(kConvertFromFloat, ConvertOffsetFromFloat, 0, 1);
}

void ControlsMenu_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  Script_UnregisterSymbol(kConvertFromOffset);
  Script_UnregisterSymbol(kConvertFromFloat);
  MenuWidget_Undefine(&g_type, &g_params);
}

u16 ControlsMenu_GetTypeId() { return g_type; }

// Keeps a row's index and its text in step; a negative index blanks the text. Rows out of range
// are ignored, so callers may pass a selectedRow of -1.
void ControlsMenu_SetRowKey(QTask* task, i32 row, i32 keyIndex) {
  ControlsMenu* m = Menu(task);
  if (!IsRow(row)) return;
  m->keyIndex[row] = keyIndex;
  if (m->keyTexts[row]) Text_SetString(m->keyTexts[row], keyIndex >= 0 ? MenuWidget_Text(&m->window, KeyName(keyIndex)) : "");
}

i32 ControlsMenu_FindBinding(i32 row) {
  if (!IsRow(row)) return -1;
  const InputBinding* bindings = Config_GetBindings();
  const u32 action = ActionValue(row);
  // The action bits must be equal, not merely overlap, and the first match wins.
  for (u32 i = 0; bindings && i < Config_GetBindingCount(); ++i)
    if (bindings[i].actionBits == action) return (i32)i;
  return -1;
}

i32 ControlsMenu_FindKey(u32 device, u32 code) {
  // The code must fit in 30 bits, or it would spill into the device bits.
  const u32 value = (device << 30) | code;
  for (u32 i = 0; i < Config_GetKeyCount(); ++i) {
    u32 v = 0;
    Config_GetKeyEntry(i, &v, nullptr);
    if (v == value) return (i32)i;
  }
  return -1;
}

u32 ControlsMenu_GetKeyValue(i32 keyIndex) {
  u32 v = 0;
  if (keyIndex >= 0) Config_GetKeyEntry((u32)keyIndex, &v, nullptr);
  return v;
}

i32 ControlsMenu_ScanKeys(const KeyStateTable& keys, u32 mouseButtons) {
  for (u32 i = 0; i < Config_GetKeyCount(); ++i) {
    u32 v = 0;
    Config_GetKeyEntry(i, &v, nullptr);
    const u32 device = v >> 30, code = v & 0x3FFFFFFFu;
    // Tested before the device, so these two codes are skipped for every device.
    if (code == kLeftWindows || code == kRightWindows) continue;
    if (device == 1 && code < 256 && (keys.key[code] & 0x80)) return (i32)i;
    // The whole button word is compared: with a word of 3, an entry of code 1 does not match.
    if (device == 3 && mouseButtons == code) return (i32)i;
  }
  return -1;
}

void ControlsMenu_TakeKey(QTask* task, i32 keyIndex) {
  ControlsMenu* m = Menu(task);
  const i32 r = (i32)Rand_Next(g_random);
  char wave[16];
  // The remainder lies between -6 and 6, so the number runs from 1 to 7: r = -9 gives -2, then 3,
  // and "menu_k03". Taking the remainder first keeps abs away from the smallest integer.
  std::snprintf(wave, sizeof wave, "menu_k0%.1d", std::abs(r % 7) + 1);
  MenuWidget_PlayWave(wave);
  if (IsRow(m->selectedRow)) {
    // Read before the row is overwritten, as the other rows need it. If row 2 has key 5 and row 7
    // has key 9, giving 9 to row 2 leaves row 7 with 5.
    const i32 old = m->keyIndex[m->selectedRow];
    ControlsMenu_SetRowKey(task, m->selectedRow, keyIndex);
    for (i32 i = 0; IsRow(i); ++i)
      if (i != m->selectedRow && m->keyIndex[i] == keyIndex) ControlsMenu_SetRowKey(task, i, old);
  }
  StopWaiting(task);
}

void ControlsMenu_SelectAt(QTask* task, i32 y) {
  ControlsMenu* m = Menu(task);
  // With the window at y 230 and offset 3, a click at 275 gives 45 / 20 = 2, plus 3, so row 5.
  const i32 row = (y - m->window.y) / kControlsRowHeight + m->offset;
  // A row outside the action table (a script may scroll past it) has no action to bind.
  if (!IsRow(row)) return;
  m->selectedRow = row;
  // Only the text changes; keyIndex keeps the old key for Escape to restore and for TakeKey to
  // hand on.
  if (m->keyTexts[row]) Text_SetString(m->keyTexts[row], MenuWidget_Text(&m->window, "Select a key or button"));
  if (m->window.owner) MenuManager_CaptureInput(m->window.owner);
  m->waiting = 1;
  MenuWidget_PlayWave("menu_sel2");
}
