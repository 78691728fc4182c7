/*
 * Gives the menu widgets a common base: colour and fade arithmetic, lookups that go through a
 * window's owning menu, type registration and script variable names. The helpers that take a
 * window reach the menu manager through its owner and fall back to a fixed result when there is
 * none. Defining a type sets its handlers and stores its parameter list in a table, from which one
 * shared handler answers the declarations event for all of them. Defining the whole set also
 * records which types were new, so that shutdown undoes just those.
 */
#include "game/menu/widgets/menuwidget.h"

#include <cstdio>
#include <iterator>

#include "core/level/loader.h"
#include "core/script/symbols.h"
#include "core/level/param_decl.h"
#include "platform/assets2d/text.h"
#include "render/screen/screen.h"
#include "engine_objects/sound/soundsys.h"
#include "game/menu/menumanager.h"
#include "game/menu/widgets/controlsmenu.h"
#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menuentry.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menupage.h"
#include "game/menu/widgets/menutext.h"

namespace {

constexpr MenuColour kColours[kMenuColourCount] = {
    {0, 0, 0}, {128, 128, 128}, {0, 128, 0}, {128, 95, 0}, {64, 128, 64}};

MenuInput g_quietInput = {};

struct WidgetType {
  const char* name;
  void (*define)();
  void (*shutdown)();
};

// Types are defined from the top of this table down and shut down from the bottom up, so a type
// that relies on another belongs below it.
constexpr WidgetType kWidgetTypes[] = {
    {"MenuText", MenuText_DefineType, MenuText_Shutdown},
    {"MenuTextConditional", MenuTextConditional_DefineType, MenuTextConditional_Shutdown},
    {"TextBox", TextBox_DefineType, TextBox_Shutdown},
    {"TypeWriterBox", TypeWriterBox_DefineType, TypeWriterBox_Shutdown},
    {"MenuScreen", MenuScreen_DefineType, MenuScreen_Shutdown},
    {"DialogWindow", DialogWindow_DefineType, DialogWindow_Shutdown},
    {"MenuFrame", MenuFrame_DefineType, MenuFrame_Shutdown},
    {"MenuButton", MenuButton_DefineType, MenuButton_Shutdown},
    {"PictureBox", PictureBox_DefineType, PictureBox_Shutdown},
    {"ModelViewBox", ModelViewBox_DefineType, ModelViewBox_Shutdown},
    {"ListBox", ListBox_DefineType, ListBox_Shutdown},
    {"ScrollListBox", ScrollListBox_DefineType, ScrollListBox_Shutdown},
    {"SlideBar", SlideBar_DefineType, SlideBar_Shutdown},
    {"InputBox", InputBox_DefineType, InputBox_Shutdown},
    {"ToggleBox", ToggleBox_DefineType, ToggleBox_Shutdown},
    {"AsciiBox", AsciiBox_DefineType, AsciiBox_Shutdown},
    {"ControlsMenu", ControlsMenu_DefineType, ControlsMenu_Shutdown},
};
// Runs parallel to kWidgetTypes. False marks a type that already existed, which
// MenuWidgets_Shutdown must leave alone.
bool g_definedHere[std::size(kWidgetTypes)] = {};

i32 Fade(const MenuWindow* window) { return window->owner ? MenuManager_GetFade(window->owner) : 0; }

}  // namespace

MenuColour MenuWidget_Colour(i32 value) {
  // The mask drops flags such as kMenuColourHalfAlpha: 0x13 gives index 3, while 0x17 gives 7,
  // which is past the table and reads entry 4.
  const i32 index = value & 0xF;
  return kColours[index < kMenuColourCount ? index : kMenuColourCount - 1];
}

f32 MenuWidget_TextFade(const MenuWindow* window) {
  // A fade of 12 gives 0.5 and 16 gives 1. There is no upper limit here, so a fade above 16 gives
  // more than 1.
  const f32 a = (f32)(Fade(window) - 8) / 8.0f;
  return a > 0.0f ? a : 0.0f;
}

f32 MenuWidget_PanelScale(const MenuWindow* window) {
  // A fade of 4 gives 0.5; without an owner the fade is 0 and so is the scale.
  const f32 s = (f32)Fade(window) / 8.0f;
  return s < 1.0f ? s : 1.0f;
}

void MenuWidget_PlayWave(const char* name) { SoundSys_PlayWave(name, 0, nullptr); }

f64 MenuWidget_Eval(LevelExpression* expression, QTask* self) {
  return expression->compiled ? LevelExpression_Evaluate(expression, self) : 0.0;
}

bool MenuWidget_HasExpr(const LevelExpression* expression) { return expression->compiled != nullptr; }

void MenuWidget_VarName(QTask* task, const char* format, char* out, u32 size) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out, size, format, display);
}

MenuInput* MenuWidget_Input(const MenuWindow* window) {
  if (window->owner) return MenuManager_GetInput(window->owner);
  // The record is shared by all windows without an owner and callers may write to it, so it is
  // cleared on each request.
  g_quietInput = {};
  return &g_quietInput;
}

const char* MenuWidget_Text(const MenuWindow* window, const char* key) {
  return window->owner ? MenuManager_LoadResource(window->owner, key) : key;
}

Sprite* MenuWidget_FindSprite(const MenuWindow* window, const char* name) {
  return window->owner ? MenuManager_FindSprite(window->owner, name) : nullptr;
}

Sprite* MenuWidget_FindFont(const MenuWindow* window, const char* name) {
  return window->owner ? MenuManager_FindFont(window->owner, name) : nullptr;
}

namespace {

// The parameter lists by type, for the one declarations handler of every widget type.
constexpr u32 kMaxWidgetTypes = 32;
struct TypeList {
  u16 type;
  ParamList* params;
};
TypeList g_lists[kMaxWidgetTypes];
u32 g_listCount = 0;

void Declarations(QTask* task, void* out) {
  // When no entry has the task's type, the caller's output is left as it was.
  for (u32 i = 0; i < g_listCount; ++i)
    if (g_lists[i].type == task->type) *static_cast<ParamList**>(out) = g_lists[i].params;
}

}  // namespace

u16 MenuWidget_DefineType(const char* name, u32 size, const MenuWidgetHandlers& h, u32 capacity, ParamList** params) {
  const u16 type = QTaskType_Define(name, size, MenuWindow_GetTypeId(), 0);
  // Several event ids come from calls, so the table is built anew each time instead of being a
  // constant.
  const struct {
    int event;
    QTaskHandler handler;
  } rows[] = {{QTaskEvent_Create, h.create},
              {QTaskEvent_Delete, h.destroy},
              {QTaskEvent_Run, h.run},
              {Screen_GetDrawEvent(), h.draw},
              {ParamEvent_LevelLoaded(), h.load},
              {MenuWindowEvent_Update(), h.update},
              {MenuWindowEvent_Leave(), h.leave},
              {MenuWindowEvent_ReloadText(), h.reloadText},
              {LevelEvent_ExportVars(), h.exportVars},
              {LevelEvent_UnexportVars(), h.unexportVars}};
  for (const auto& r : rows)
    if (r.handler) QTaskType_SetHandlerIfAllocated(type, r.event, r.handler);
  QTaskType_SetHandlerIfAllocated(type, ParamEvent_GetDeclarations(), Declarations);
  *params = ParamList_Create(capacity);
  // The table keeps the list's pointer, so parameters declared into the list later are seen by
  // Declarations too.
  if (g_listCount < kMaxWidgetTypes) g_lists[g_listCount++] = {type, *params};
  return type;
}

void MenuWidget_Undefine(u16* type, ParamList** params) {
  // The last entry fills the gap, which changes the order; lookups go by type, so order does not
  // matter. The entry has to go before the list is freed, or Declarations could hand out a dead
  // pointer.
  for (u32 i = 0; i < g_listCount; ++i)
    if (g_lists[i].type == *type) g_lists[i] = g_lists[--g_listCount];
  ParamList_Free(*params);
  *params = nullptr;
  if (*type != kQTaskTypeUndefined) QTaskType_Undefine(*type);
  *type = kQTaskTypeUndefined;
}

void MenuWidget_Declare(ParamList* list, const void* base, const void* field, u32 paramType) {
  Param_Declare(list, base, field, (i32)paramType, kParamFlagsDefault, nullptr);
}

void MenuWidget_FreeText(TextObject** text) {
  if (*text) Text_Free(*text);
  *text = nullptr;
}

void MenuWidget_DrawText(TextObject* t, f32 x, f32 y, f32 red, f32 green, f32 blue, f32 alpha) {
  t->x = x;
  t->y = y;
  t->red = red;
  t->green = green;
  t->blue = blue;
  t->alpha = alpha;
  // The flag is added to the object's own flags and stays set after the draw.
  t->flags |= kMenuBlendFlag;
  Text_Draw(t);
}

void MenuWidget_BindVar(QTask* task, const char* format, MenuWidgetBind bind, void* variable) {
  char name[96];
  MenuWidget_VarName(task, format, name, sizeof name);
  bind(name, variable);
}

void MenuWidget_UnbindVar(QTask* task, const char* format) {
  // The name is built again from the display name, so that name must be the same as when
  // MenuWidget_BindVar ran, or another symbol is unbound.
  char name[96];
  MenuWidget_VarName(task, format, name, sizeof name);
  Script_Unbind(name);
}

ScriptSymbol* MenuWidget_BindLong(const char* name, void* variable) {
  return Script_BindLong(name, static_cast<i32*>(variable));
}
ScriptSymbol* MenuWidget_BindReal(const char* name, void* variable) {
  return Script_BindReal(name, static_cast<f64*>(variable));
}

void MenuWidgets_Define() {
  for (size_t i = 0; i < std::size(kWidgetTypes); ++i) {
    g_definedHere[i] = !QTaskType_Exists(kWidgetTypes[i].name);
    if (g_definedHere[i]) kWidgetTypes[i].define();
  }
}

void MenuWidgets_Shutdown() {
  // The test comes before the decrement because the index is unsigned and could never fall below
  // zero.
  for (size_t i = std::size(kWidgetTypes); i-- > 0;) {
    if (g_definedHere[i]) kWidgetTypes[i].shutdown();
    g_definedHere[i] = false;
  }
}
