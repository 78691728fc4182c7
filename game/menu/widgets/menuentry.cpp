/*
 * Runs three menu widgets through handler tables that each DefineType call registers. Create sets
 * defaults, load compiles expressions and makes text objects, run turns clicks and keys into
 * state, and draw shows that state without changing the choice or text it holds. For the input and
 * toggle boxes, update takes the state from a value expression and leave hands it on through an
 * apply expression, while a script variable can point straight at it between export and unexport.
 * Helper windows and the slide bar have no parent, so their box positions, runs and deletes them
 * itself.
 */
#include "game/menu/widgets/menuentry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "game/menu/menumanager.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menuwidget.h"
#include "game/shell/loadingscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/text.h"
#include "render/screen/screen.h"

namespace {

// The type ids stay undefined until the matching DefineType call; Shutdown passes the id and its
// parameter list back together.
u16 g_inputType = kQTaskTypeUndefined;
u16 g_toggleType = kQTaskTypeUndefined;
u16 g_asciiType = kQTaskTypeUndefined;
ParamList* g_inputParams = nullptr;
ParamList* g_toggleParams = nullptr;
ParamList* g_asciiParams = nullptr;

// ---- InputBox ----
InputBox* Input(QTask* t) { return QTask_As<InputBox>(t); }

// The default maxLength of 20 leaves room for 19 typed characters. The font and text object stay
// null until load, and drawing copes with that.
void InputCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  InputBox* b = Input(task);
  b->window.height = 15;
  b->window.centreHorizontally = b->window.centreVertically = 1;
  b->window.focusable = 1;
  b->text[0] = 0;
  for (LevelExpression* e : {&b->value, &b->apply, &b->enter}) LevelExpression_Init(e);
  b->exported = b->editing = b->password = 0;
  b->font = nullptr;
  b->textObject = nullptr;
  b->cursor = 0;
  b->maxLength = 20;
  b->ticks = 0;
}

// The flag keeps a repeated export from binding twice. The variable is bound to the box's own text
// array, so it has to be unbound before the box goes away.
void InputExport(QTask* task, void*) {
  InputBox* b = Input(task);
  if (b->exported) return;
  // The variable's declared size is 40: a script sees (and writes) at most 39 characters.
  MenuWidget_BindVar(
      task, "%s.zData", [](const char* name, void* text) { return Script_BindString(name, static_cast<char*>(text), 40); },
      b->text);
  b->exported = 1;
}
void InputUnexport(QTask* task, void*) {
  InputBox* b = Input(task);
  if (b->exported) MenuWidget_UnbindVar(task, "%s.zData");
  b->exported = 0;
}

// Unexport is called from here as well, so a box deleted while still exported leaves no script
// variable pointing into its memory.
void InputDelete(QTask* task, void* param) {
  InputBox* b = Input(task);
  MenuWidget_FreeText(&b->textObject);
  for (LevelExpression* e : {&b->value, &b->apply, &b->enter}) LevelExpression_Free(e);
  InputUnexport(task, param);
}

// Frees the earlier text object before making a new one, so a second load does not leak it. The
// text object starts empty because each draw gives it the current string.
void InputLoad(QTask* task, void* param) {
  InputBox* b = Input(task);
  for (LevelExpression* e : {&b->value, &b->apply, &b->enter}) LevelExpression_Compile(e, task);
  MenuWidget_FreeText(&b->textObject);
  MenuWindow_Load(task, param);
  b->font = MenuWidget_FindFont(&b->window, "font1.fnt");
  if (b->font) b->textObject = Text_Create(b->font, 0, 0, "");
}

// The text is cleared first, so without a value expression an update leaves it empty, and whatever
// was typed before is lost. During the evaluation InputBox_SetText writes directly into this box's
// text; the target is reset to null afterwards so that later calls cannot reach it.
void InputUpdate(QTask* task, void* param) {
  InputBox* b = Input(task);
  b->text[0] = 0;
  if (MenuWidget_HasExpr(&b->value)) {
    InputBox_SetFilling(b->text);
    MenuWidget_Eval(&b->value, task);
    InputBox_SetFilling(nullptr);
  }
  MenuWindow_ForwardUpdate(task, param);
}

// The apply expression runs before the leave event is forwarded, while the box still holds the
// edited state.
void InputLeave(QTask* task, void* param) {
  MenuWidget_Eval(&Input(task)->apply, task);
  MenuWindow_ForwardLeave(task, param);
}

// Has two modes. When idle, a click or Return starts editing; when editing, keys come straight
// from the key queue and go to InputBox_Key, which also ends the mode. The first tick drops any
// editing state and pending key left from before.
void InputRun(QTask* task, void* param) {
  InputBox* b = Input(task);
  ++b->ticks;
  MenuWindow* w = &b->window;
  if (MenuWidget_Input(w)->firstTick) {
    b->editing = 0;
    w->pendingKey = 0;
  } else if (!b->editing) {
    MenuWindow_HitTest(w, w->x, w->y, w->width, w->height, nullptr, nullptr);
    if (w->clicked || w->pendingKey == KeyCode_Return) {
      // The Return that opens the field is used up here, so MenuWindow_Run below does not see it
      // as pending.
      w->pendingKey = 0;
      // Paired with the MenuManager_ReleaseInput call that InputBox_Key makes on Return or Escape.
      if (w->owner) MenuManager_CaptureInput(w->owner);
      b->editing = 1;
      b->cursor = (i32)std::strlen(b->text);
      MenuWidget_PlayWave("menu_k01");
    }
  } else {
    // Every waiting key is acted on, also those behind a Return or an Escape.
    while (KeyQueue_HasKey()) InputBox_Key(task, KeyQueue_Read());
  }
  MenuWindow_Run(task, param);
}

void InputDraw(QTask* task, void* param) {
  InputBox* b = Input(task);
  const f32 a = MenuWidget_TextFade(&b->window);
  MenuWindow_Render(task, param);
  const i32 dx = MenuWindow_GetDisplayX(&b->window), dy = MenuWindow_GetDisplayY(&b->window);
  if (b->textObject) {
    char shown[kInputBoxTextSize];
    const size_t n = std::strlen(b->text);
    // Stars replace the text one for one, so cursor positions mean the same in both display modes.
    // The text has at most 79 characters, which leaves room for the closing NUL.
    if (b->password) {
      std::memset(shown, '*', n);
      shown[n] = 0;
    } else {
      std::snprintf(shown, sizeof shown, "%s", b->text);
    }
    Text_SetString(b->textObject, shown);
    MenuWidget_DrawText(b->textObject, (f32)(dx + 2), (f32)(dy + 2), 128, 128, 128, a);
    u32 (*rate)() = MenuManager_GetFlowFunctions().getTickRate;
    // Falls back to 60 when there is no rate function or it returns 0, since the rate is a divisor
    // below.
    const u32 tickRate = rate && rate() ? rate() : 60;
    // The cursor shows for every second half second. At a rate of 60, ticks 0 to 29 give 0 and
    // hide it, ticks 30 to 59 give 1 and show it, and tick 60 gives 2, hidden again.
    if (b->editing && ((u32)b->ticks * 2 / tickRate) % 2 == 1) {
      // One byte larger than the text buffer: 79 characters, the added "a" and the NUL make 81.
      char measured[kInputBoxTextSize + 1];
      std::snprintf(measured, sizeof measured, "%.*sa", b->cursor, shown);
      Text_SetString(b->textObject, measured);
      const f32 w = (f32)Text_GetBoxWidth(b->textObject);
      // The text starts at dx + 2, so dx + 2 + w is the right edge of the added letter; the
      // underline covers the 6 pixels before that edge.
      QVertex v[2] = {{dx - 4 + w, (f32)dy + 12, 1.0f, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f},
                      {dx + 2 + w, (f32)dy + 12, 1.0f, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f}};
      Menu_DrawLineStrip(v, 2, 0);
    }
  }
  MenuWindow_DrawFrame(&b->window, 0.5f, a, b->window.focused);
}

// ---- ToggleBox ----
ToggleBox* Toggle(QTask* t) { return QTask_As<ToggleBox>(t); }

// Starts on "Yes". The halves serve as hit areas and as the highlight's rectangle; they get their
// position and size in each run.
void ToggleCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  ToggleBox* b = Toggle(task);
  b->window.width = 50;
  b->window.height = 15;
  b->window.centreHorizontally = b->window.centreVertically = 1;
  for (QTask*& half : b->halves) {
    half = MenuWindow_New(nullptr, b->window.owner);
    QTask_As<MenuWindow>(half)->centreHorizontally = QTask_As<MenuWindow>(half)->centreVertically = 0;
  }
  b->yes = b->no = nullptr;
  b->on = 1;
  b->exported = 0;
  LevelExpression_Init(&b->value);
  LevelExpression_Init(&b->apply);
}

void ToggleExport(QTask* task, void*) {
  ToggleBox* b = Toggle(task);
  if (b->exported) return;
  MenuWidget_BindVar(
      task, "%s.isOn", [](const char* name, void* on) { return Script_BindInt(name, static_cast<i32*>(on)); }, &b->on);
  b->exported = 1;
}
void ToggleUnexport(QTask* task, void*) {
  ToggleBox* b = Toggle(task);
  if (b->exported) MenuWidget_UnbindVar(task, "%s.isOn");
  b->exported = 0;
}

// The halves have no parent that would delete them, so the box does it and clears the pointers.
void ToggleDelete(QTask* task, void* param) {
  ToggleBox* b = Toggle(task);
  for (QTask*& half : b->halves) {
    if (half) QTask_Delete(half);
    half = nullptr;
  }
  MenuWidget_FreeText(&b->yes);
  MenuWidget_FreeText(&b->no);
  LevelExpression_Free(&b->value);
  LevelExpression_Free(&b->apply);
  ToggleUnexport(task, param);
}

// Without the font both labels stay out and drawing shows just the highlight and frame. The halves
// were given the owner known at creation, so it is copied again here.
void ToggleLoad(QTask* task, void* param) {
  ToggleBox* b = Toggle(task);
  Sprite* font = MenuWidget_FindFont(&b->window, "font4.fnt");
  MenuWidget_FreeText(&b->yes);
  MenuWidget_FreeText(&b->no);
  if (font) {
    b->yes = Text_Create(font, 0, 0, MenuWidget_Text(&b->window, "Yes"));
    b->no = Text_Create(font, 0, 0, MenuWidget_Text(&b->window, "No"));
  }
  LevelExpression_Compile(&b->value, task);
  LevelExpression_Compile(&b->apply, task);
  for (QTask* half : b->halves) QTask_As<MenuWindow>(half)->owner = b->window.owner;
  MenuWindow_Load(task, param);
}

// Any nonzero value counts as "Yes" and is stored as 1, the value that run and draw compare with.
// Without a value expression the current choice is kept. The labels are looked up again on each
// update.
void ToggleUpdate(QTask* task, void* param) {
  ToggleBox* b = Toggle(task);
  if (MenuWidget_HasExpr(&b->value)) b->on = MenuWidget_Eval(&b->value, task) != 0.0 ? 1 : 0;
  if (b->yes) Text_SetString(b->yes, MenuWidget_Text(&b->window, "Yes"));
  if (b->no) Text_SetString(b->no, MenuWidget_Text(&b->window, "No"));
  MenuWindow_ForwardUpdate(task, param);
}

void ToggleLeave(QTask* task, void* param) {
  MenuWidget_Eval(&Toggle(task)->apply, task);
  MenuWindow_ForwardLeave(task, param);
}

// Places the halves over the box before testing them, since the hit test uses their rectangles.
// Left means "Yes" and right means "No"; a click or key for the side already chosen changes
// nothing and plays no sound.
void ToggleRun(QTask* task, void* param) {
  ToggleBox* b = Toggle(task);
  const MenuWindow& w = b->window;
  MenuWindow* left = QTask_As<MenuWindow>(b->halves[0]);
  MenuWindow* right = QTask_As<MenuWindow>(b->halves[1]);
  const i32 halfWidth = w.width / 2;
  // The right half takes the odd pixel: a width of 51 gives 25 and 26, so the halves cover the box
  // without a gap.
  const i32 xs[2] = {w.x, w.x + halfWidth}, widths[2] = {halfWidth, w.width - halfWidth};
  for (int i = 0; i < 2; ++i) {
    MenuWindow* half = i == 0 ? left : right;
    half->x = xs[i];
    half->y = w.y;
    half->width = widths[i];
    half->height = w.height;
    half->owner = w.owner;
  }
  for (MenuWindow* half : {left, right}) MenuWindow_HitTest(half, half->x, half->y, half->width, half->height, nullptr, nullptr);
  if ((left->clicked || w.pendingKey == KeyCode_Left) && b->on == 0) {
    MenuWidget_PlayWave("menu_high");
    b->on = 1;
  } else if ((right->clicked || w.pendingKey == KeyCode_Right) && b->on == 1) {
    MenuWidget_PlayWave("menu_high");
    b->on = 0;
  }
  MenuWindow_Run(task, param);
}

void ToggleDraw(QTask* task, void* param) {
  ToggleBox* b = Toggle(task);
  const f32 a = MenuWidget_TextFade(&b->window);
  const MenuWindow* half = QTask_As<MenuWindow>(b->halves[b->on == 1 ? 0 : 1]);
  MenuWindow_Render(task, param);
  // The offset between where the window is displayed and its stored position. Adding it to the
  // labels and to the chosen half keeps them together with the box.
  const i32 ox = MenuWindow_GetDisplayX(&b->window) - b->window.x, oy = MenuWindow_GetDisplayY(&b->window) - b->window.y;
  const i32 x = b->window.x, y = b->window.y, w = b->window.width, h = b->window.height;
  if (b->yes && b->no) {
    const i32 ty = y + (h - Text_GetBoxHeight(b->yes)) / 2 + oy;
    // Centres the labels on one quarter and three quarters of the width. For a width of 50 the
    // centres are at 12 and 37, so a label 20 wide starts at x + 2.
    MenuWidget_DrawText(b->yes, (f32)(x + w / 4 - Text_GetBoxWidth(b->yes) / 2 + ox), (f32)ty, 0, 0, 0, a);
    MenuWidget_DrawText(b->no, (f32)(x + 3 * w / 4 - Text_GetBoxWidth(b->no) / 2 + ox), (f32)ty, 0, 0, 0, a);
  }
  const f32 f = b->window.focused ? 64.0f : 0.0f;
  Draw2D_RectAlphaDepth((f32)(half->x + ox), (f32)(half->y + oy), (f32)half->width, (f32)half->height, f, 128, f, a,
                        1.0f, kMenuBlendFlag, 0);
  MenuWindow_DrawFrame(&b->window, 0.5f, a, b->window.focused);
}

// ---- AsciiBox ----
AsciiBox* Ascii(QTask* t) { return QTask_As<AsciiBox>(t); }

// firstLine points into the buffer, so both pointers and all the counts are reset together; a null
// buffer is what run and draw test for.
void FreeBuffer(AsciiBox* b) {
  if (b->buffer) Mem_Free(b->buffer);
  b->buffer = b->firstLine = nullptr;
  b->bufferSize = 0;
  b->lineCount = 0;
  b->firstLineIndex = 0;
}

void AsciiCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  AsciiBox* b = Ascii(task);
  b->window.width = b->window.height = 100;
  b->window.centreHorizontally = b->window.centreVertically = 1;
  b->fontName[0] = b->fileName[0] = 0;
  b->font = nullptr;
  b->text = nullptr;
  b->buffer = b->firstLine = nullptr;
  b->bufferSize = 0;
  b->lineCount = b->firstLineIndex = 0;
  b->lineHeight = 1;
  b->exported = 0;
  // The bar has no parent, so the box must pass it its load, run and draw events and delete it.
  b->bar = SlideBar_New(nullptr, b->window.owner);
}

// No script variable is bound for this box; the flag alone records the state.
void AsciiExport(QTask* task, void*) { Ascii(task)->exported = 1; }
void AsciiUnexport(QTask* task, void*) { Ascii(task)->exported = 0; }

void AsciiDelete(QTask* task, void* param) {
  AsciiBox* b = Ascii(task);
  if (b->bar) QTask_Delete(b->bar);
  b->bar = nullptr;
  MenuWidget_FreeText(&b->text);
  FreeBuffer(b);
  AsciiUnexport(task, param);
}

// Reads the file again instead of wrapping the old buffer anew, because wrapping overwrites spaces
// and newlines with NUL bytes. Needs the font and the text object for measuring; without them, or
// when the file does not open, the box stays empty.
void AsciiReloadText(QTask* task, void* param) {
  AsciiBox* b = Ascii(task);
  FreeBuffer(b);
  if (b->window.owner && b->font && b->text) {
    if (FSFile* file = FS_Open(b->fileName, "r")) {
      const u32 size = FS_Size(file);
      // Two bytes more than the file: a NUL in front, which stops the backward search for a line
      // start, and one at the end, which closes the last line.
      b->buffer = static_cast<char*>(Mem_Alloc((size_t)size + 2, 4));
      b->bufferSize = size + 2;
      // A short read leaves the rest empty rather than unread bytes.
      const u32 got = FS_Read(file, b->buffer + 1, size);
      FS_Close(file);
      b->buffer[0] = 0;
      // Clears from the first unread byte through the closing NUL. With a size of 10 and 7 bytes
      // read, the 4 bytes at indexes 8 to 11 become 0.
      std::memset(b->buffer + 1 + got, 0, (size_t)(size + 1 - got));
      // At the default width of 100 a line may take 72 pixels. Drawn from 4 it ends by 76, inside
      // the 80 pixel frame and clear of the bar at 81.
      b->lineCount = AsciiBox_WrapText(b->text, b->buffer + 1, b->window.width - 28);
    }
  }
  b->firstLineIndex = 0;
  b->firstLine = b->buffer ? b->buffer + 1 : nullptr;
  MenuWindow_ForwardReloadText(task, param);
}

// The text object must exist before the reload, which measures with it. The sample string holds
// tall and low letters, and its height plus 2 pixels becomes the distance between lines.
void AsciiLoad(QTask* task, void* param) {
  AsciiBox* b = Ascii(task);
  MenuWidget_FreeText(&b->text);
  if (b->window.owner) {
    b->font = MenuWidget_FindFont(&b->window, b->fontName);
    if (b->font) {
      b->text = Text_Create(b->font, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
      b->lineHeight = Text_GetBoxHeight(b->text) + 2;
    }
  }
  AsciiReloadText(task, nullptr);
  QTask_As<MenuWindow>(b->bar)->owner = b->window.owner;
  QTask_Call(b->bar, ParamEvent_LevelLoaded(), param);
  MenuWindow_Load(task, param);
}

// Moves firstLine one line at a time until its index matches the bar's value, relying on lines
// being separated by single NUL bytes. The value is read before the bar's own run for this tick.
void AsciiRun(QTask* task, void* param) {
  AsciiBox* b = Ascii(task);
  if (b->buffer) {
    i32 target = SlideBar_GetIntValue(b->bar);
    // The first line stays among the lines there are, and inside the buffer.
    if (target > b->lineCount - 1) target = b->lineCount - 1;
    // This check comes second because an empty file has a line count of 0, which makes the upper
    // limit -1.
    if (target < 0) target = 0;
    const char* start = b->buffer + 1;
    const char* end = b->buffer + b->bufferSize - 1;  // the closing NUL
    while (b->firstLineIndex > target && b->firstLine > start) {
      // With "ab", NUL, "cd" and the view on "cd", p starts at the NUL, steps back over "b" and
      // "a", and stops at the start of the text.
      char* p = b->firstLine - 1;  // the NUL before this line
      while (p > start && p[-1] != 0) --p;
      b->firstLine = p;
      --b->firstLineIndex;
    }
    while (b->firstLineIndex < target) {
      char* p = b->firstLine + std::strlen(b->firstLine);
      // Reaching the closing NUL means there is no further line, so the index stays on the last
      // one.
      if (p >= end) break;
      b->firstLine = p + 1;
      ++b->firstLineIndex;
    }
  }
  QTask_Call(b->bar, QTaskEvent_Run, nullptr);
  MenuWindow_Run(task, param);
}

void AsciiDraw(QTask* task, void* param) {
  AsciiBox* b = Ascii(task);
  const f32 a = MenuWidget_TextFade(&b->window);
  // Set up on each draw, so the bar follows the box's position and size and the current line
  // count.
  SlideBar_Setup(b->bar, b->window.x + b->window.width - 19, b->window.y, 0, b->window.height, b->lineCount);
  MenuWindow_Render(task, param);
  QTask_Call(b->bar, Screen_GetDrawEvent(), nullptr);
  if (b->font && b->buffer && b->lineHeight > 0) {
    // Counts whole rows only: a height of 100 and a line height of 14 give 96 / 14 = 6. Near the
    // end of the text the remaining lines limit it further.
    i32 rows = (b->window.height - 4) / b->lineHeight;
    if (rows > b->lineCount - b->firstLineIndex) rows = b->lineCount - b->firstLineIndex;
    const char* line = b->firstLine;
    const char* end = b->buffer + b->bufferSize - 1;
    const i32 dx = MenuWindow_GetDisplayX(&b->window), dy = MenuWindow_GetDisplayY(&b->window);
    for (i32 i = 0; i < rows && line < end; ++i) {
      Text_SetString(b->text, line);
      MenuWidget_DrawText(b->text, (f32)(dx + 4), (f32)(dy + 4 + i * b->lineHeight), 128, 128, 128, a);
      line += std::strlen(line) + 1;
    }
  }
  // The frame leaves out the bar.
  b->window.width -= 20;
  MenuWindow_DrawFrame(&b->window, 0.5f, a, 0);
  // The width is lowered just for the frame call and must be restored, since wrapping and the
  // bar's position depend on it.
  b->window.width += 20;
}

}  // namespace

void InputBox_DefineType() {
  // The handlers go by position, and the 6 matches the six parameters declared below.
  g_inputType = MenuWidget_DefineType("InputBox", sizeof(InputBox),
                                      {InputCreate, InputDelete, InputRun, InputDraw, InputLoad, InputUpdate,
                                       InputLeave, nullptr, InputExport, InputUnexport},
                                      6, &g_inputParams);
  // The local box only lends its addresses: each declaration gets the box and one of its members,
  // which together tell the member's offset.
  InputBox b{};
  MenuWidget_Declare(g_inputParams, &b, &b.window.width, ParamType_GetInt32());
  MenuWidget_Declare(g_inputParams, &b, &b.maxLength, ParamType_GetInt32());
  for (LevelExpression* e : {&b.value, &b.apply, &b.enter}) MenuWidget_Declare(g_inputParams, &b, e, ParamType_GetVarString());
  MenuWidget_Declare(g_inputParams, &b, &b.password, ParamType_GetBool8());
}
void InputBox_Shutdown() { MenuWidget_Undefine(&g_inputType, &g_inputParams); }
u16 InputBox_GetTypeId() { return g_inputType; }

void ToggleBox_DefineType() {
  g_toggleType = MenuWidget_DefineType("ToggleBox", sizeof(ToggleBox),
                                       {ToggleCreate, ToggleDelete, ToggleRun, ToggleDraw, ToggleLoad, ToggleUpdate,
                                        ToggleLeave, nullptr, ToggleExport, ToggleUnexport},
                                       2, &g_toggleParams);
  ToggleBox b{};
  MenuWidget_Declare(g_toggleParams, &b, &b.value, ParamType_GetVarString());
  MenuWidget_Declare(g_toggleParams, &b, &b.apply, ParamType_GetVarString());
}
void ToggleBox_Shutdown() { MenuWidget_Undefine(&g_toggleType, &g_toggleParams); }
u16 ToggleBox_GetTypeId() { return g_toggleType; }

void AsciiBox_DefineType() {
  // The null entries are update and leave, which this box does not handle; it is the one type here
  // with a reload-text handler.
  g_asciiType = MenuWidget_DefineType("AsciiBox", sizeof(AsciiBox),
                                      {AsciiCreate, AsciiDelete, AsciiRun, AsciiDraw, AsciiLoad, nullptr, nullptr,
                                       AsciiReloadText, AsciiExport, AsciiUnexport},
                                      4, &g_asciiParams);
  AsciiBox b{};
  MenuWidget_Declare(g_asciiParams, &b, &b.fontName, ParamType_GetString32());
  MenuWidget_Declare(g_asciiParams, &b, &b.fileName, ParamType_GetString32());
  MenuWidget_Declare(g_asciiParams, &b, &b.window.width, ParamType_GetInt32());
  MenuWidget_Declare(g_asciiParams, &b, &b.window.height, ParamType_GetInt32());
}
void AsciiBox_Shutdown() { MenuWidget_Undefine(&g_asciiType, &g_asciiParams); }
u16 AsciiBox_GetTypeId() { return g_asciiType; }

// The text stays NUL-terminated after each key, and the length n is taken once, before any change.
void InputBox_Key(QTask* task, i32 key) {
  InputBox* b = Input(task);
  const i32 n = (i32)std::strlen(b->text);
  auto removeAt = [&](i32 i) {
    // Moves the tail together with its NUL. For "abc" and i = 1 it moves 2 bytes, "c" and the NUL,
    // giving "ac". Delete passes the cursor itself, Backspace the position before it.
    std::memmove(b->text + i, b->text + i + 1, (size_t)(n - i));
    b->cursor = i;
    MenuWidget_PlayWave("menu_k01");
  };
  switch (key) {
    case KeyCode_End: b->cursor = n; break;
    case KeyCode_Home: b->cursor = 0; break;
    case KeyCode_Escape:
    case KeyCode_Return:
      if (b->window.owner) MenuManager_ReleaseInput(b->window.owner);
      // Both keys end editing and keep the text as typed; Return also runs the enter expression,
      // after the input has been released.
      b->editing = 0;
      if (key == KeyCode_Return) MenuWidget_Eval(&b->enter, task);
      break;
    case KeyCode_Delete:
      if (b->cursor < n) removeAt(b->cursor);
      break;
    case KeyCode_Backspace:
      if (b->cursor > 0) removeAt(b->cursor - 1);
      break;
    // Ignored on purpose, so that these codes do not reach the default case and get inserted as
    // characters.
    case KeyCode_Down:
    case KeyCode_Up:
    case KeyCode_Tab: break;
    case KeyCode_Right: b->cursor = b->cursor + 1 < n ? b->cursor + 1 : n; break;
    case KeyCode_Left: b->cursor = b->cursor > 0 ? b->cursor - 1 : 0; break;
    default: {
      // The text holds at most max length - 1 characters, and never more than its buffer.
      const i32 limit = b->maxLength < (i32)kInputBoxTextSize ? b->maxLength : (i32)kInputBoxTextSize;
      const u8 c = (u8)key;
      // With a maxLength of 20, a text of 19 characters takes no more. A typed double quote is
      // dropped.
      if (n >= limit - 1 || key == 0 || c == '"') break;
      if (b->cursor > n) b->cursor = n;
      // Opens a gap at the cursor by moving the tail and its NUL, n - cursor + 1 bytes, one place
      // up.
      std::memmove(b->text + b->cursor + 1, b->text + b->cursor, (size_t)(n - b->cursor + 1));
      b->text[b->cursor++] = (char)c;
      char wave[16];
      // Picks one of seven sounds from the character: "a" is 97, 97 % 7 + 1 = 7, so menu_k07
      // plays. The absolute value keeps codes above 127, negative as i8, within 1 to 7.
      std::snprintf(wave, sizeof wave, "menu_k0%.1d", std::abs((i32)(i8)c) % 7 + 1);
      MenuWidget_PlayWave(wave);
    }
  }
}

// Adds one word at a time to the current line and breaks before the word that makes it too wide.
// Each break replaces one separator with a NUL, so the text keeps its length and lines can be
// walked with strlen + 1. If "aa bb" fits but "aa bb cc" does not, the second space becomes NUL
// and the result is 2.
i32 AsciiBox_WrapText(TextObject* text, char* t, i32 maxWidth) {
  if (!t || !*t) return 0;
  i32 count = 0;
  char* lineStart = t;
  char* p = t;
  for (;;) {
    char* end = p;
    while (*end && *end != ' ' && *end != '\t' && *end != '\n') ++end;
    // Without a text object nothing can be measured, so lines end just at newlines.
    if (text) {
      // The line is cut after the current word for measuring, then the byte is put back because
      // the checks below still need it.
      const char saved = *end;
      *end = 0;
      Text_SetString(text, lineStart);
      *end = saved;
      // The second condition keeps a word that is alone on its line whole, however wide it is.
      if (Text_GetBoxWidth(text) > maxWidth && p != lineStart) {
        p[-1] = 0;
        lineStart = p;
        ++count;
      }
    }
    // The last line has no break after it to count, so it is added here.
    if (!*end) return count + 1;
    if (*end == '\n') {
      *end = 0;
      p = lineStart = end + 1;
      ++count;
      if (!*p) return count;  // a text ending with a newline has no empty last line
    } else {
      p = end + 1;
    }
  }
}
