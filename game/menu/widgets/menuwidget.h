// What the menu widgets share: the text colour table, the fades they draw with, their
// expressions and their exported script variables.
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "core/types.h"
#include "game/menu/menuwindow.h"

struct ParamList;
struct ScriptSymbol;
struct TextObject;

constexpr i32 kMenuColourCount = 5;
constexpr i32 kMenuColourHalfAlpha = 0x10;  // a colour value's flag: the text at half alpha
enum : i32 { TEXT_BLACK = 0, TEXT_WHITE = 1, TEXT_GREEN = 2, TEXT_ORANGE = 3 };

struct MenuColour {
  f32 r, g, b;  // 128 = full channel
};

// The table colour of a colour value's low four bits; indices past the table take its last.
MenuColour MenuWidget_Colour(i32 value);
// (fade - 8) / 8, 0 when not positive or without an owner: texts come in over the second half
// of a fade-in.
f32 MenuWidget_TextFade(const MenuWindow* window);
// min(fade / 8, 1): panels grow over the first half.
f32 MenuWidget_PanelScale(const MenuWindow* window);
void MenuWidget_PlayWave(const char* name);
// The expression's value, 0 when it holds no compiled expression.
f64 MenuWidget_Eval(LevelExpression* expression, QTask* self);
bool MenuWidget_HasExpr(const LevelExpression* expression);
// "format" applied to the task's display name.
void MenuWidget_VarName(QTask* task, const char* format, char* out, u32 size);
// The owner's input record, or a quiet one (no mouse, no keys) without an owner.
MenuInput* MenuWidget_Input(const MenuWindow* window);
// A text looked up in the owner's menu language; the key itself without an owner.
const char* MenuWidget_Text(const MenuWindow* window, const char* key);
Sprite* MenuWidget_FindSprite(const MenuWindow* window, const char* name);
Sprite* MenuWidget_FindFont(const MenuWindow* window, const char* name);


// A widget type's handlers; a null one leaves the menu window's.
struct MenuWidgetHandlers {
  QTaskHandler create, destroy, run, draw, load, update, leave, reloadText, exportVars, unexportVars;
};
// Defines the type under MenuWindow with its handlers and a parameter list of `capacity`
// entries, which its declarations event answers.
u16 MenuWidget_DefineType(const char* name, u32 size, const MenuWidgetHandlers& handlers, u32 capacity,
                          ParamList** params);
// Frees the list and undefines the type (nothing when it is not defined).
void MenuWidget_Undefine(u16* type, ParamList** params);
// Declares a field read from Task_New arguments.
void MenuWidget_Declare(ParamList* list, const void* base, const void* field, u32 paramType);

void MenuWidget_FreeText(TextObject** text);
// Draws the text object at (x, y) in the colour and alpha, blended.
void MenuWidget_DrawText(TextObject* text, f32 x, f32 y, f32 red, f32 green, f32 blue, f32 alpha);
// Binds or unbinds the widget's variable named by the format and its display name.
using MenuWidgetBind = ScriptSymbol* (*)(const char* name, void* variable);
void MenuWidget_BindVar(QTask* task, const char* format, MenuWidgetBind bind, void* variable);
void MenuWidget_UnbindVar(QTask* task, const char* format);
// The binders of the widgets' variable kinds.
ScriptSymbol* MenuWidget_BindLong(const char* name, void* variable);
ScriptSymbol* MenuWidget_BindReal(const char* name, void* variable);

// Defines every widget type not defined yet, with its parameters and script symbols, and
// undefines those it defined in the reverse order; the menu window type must exist before.
void MenuWidgets_Define();
void MenuWidgets_Shutdown();
