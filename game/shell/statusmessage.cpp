/*
 * Shows timed text messages in the level, using two task types. A message task waits for its
 * condition, or is sent by code, and posts itself to the message screen. The screen copies the
 * text into a free entry, opens a box, reveals the text and removes the entry when its time is up,
 * writing the finished state back to the message. Entries refer to message and menu through
 * handles, since either may be deleted first. The texts are looked up as loaded resources by key,
 * so they should be loaded before messages are posted.
 */
#include "game/shell/statusmessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/childforward.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/menu/menumanager.h"
#include "game/shell/levelflow.h"
#include "game/shell/statusscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "render/screen/screen.h"
#include "core/level/param_enum.h"

namespace {

constexpr const char* kTextsPath = "LANGUAGE:messages.res";
constexpr u32 kBoxFlags = 0x80000;
constexpr f32 kBoxHalfWidth = 117.5f;
constexpr f32 kBoxHeightWithoutIcon = 37.0f;
constexpr f32 kEntryStep = 42.0f;

struct Module {
  u16 messageType = kQTaskTypeUndefined;
  u16 screenType = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  void* texts = nullptr;
};
Module g_m;

i32 LevelTick() { return LevelFlow_GetTickCount(); }

// Cuts text that is too long, keeps the terminator, and takes null as an empty string.
void CopyCut(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// ---- StatusMessage ----

StatusMessageTask* Message(QTask* task) { return QTask_As<StatusMessageTask>(task); }

// Binding and unbinding both build their list here, so the names and addresses match. The
// addresses point into the task, which is why OnMessageDelete unbinds before the task goes.
void MessageVariables(StatusMessageTask* m, LevelVar (&out)[5]) {
  out[0] = {"nTickSendt", LevelVarKind::Int, &m->tickSent};
  out[1] = {"nFinishedDisplay", LevelVarKind::Int, &m->finishedTick};
  out[2] = {"nTicksSinceFinishedDisplay", LevelVarKind::Int, &m->ticksSinceFinished};
  out[3] = {"isSendt", LevelVarKind::Char, &m->sent};
  out[4] = {"isFinishedDisplay", LevelVarKind::Char, &m->finished};
}
void OnExport(QTask* task, void*) {
  LevelVar v[5];
  MessageVariables(Message(task), v);
  LevelVars_Bind(task, v, 5, &Message(task)->exported);
}
void OnUnexport(QTask* task, void*) {
  LevelVar v[5];
  MessageVariables(Message(task), v);
  LevelVars_Unbind(task, v, 5, &Message(task)->exported);
}

void OnMessageCreate(QTask* task, void*) {
  StatusMessageTask* m = Message(task);
  m->position[0] = m->position[1] = m->position[2] = 0;
  Mat3_Identity(m->orientation);
  LevelExpression_Init(&m->condition);
  m->textKey = nullptr;
  m->icon[0] = m->sound[0] = '\0';
  m->once = m->sentByCode = m->atOnce = 0;
  // Places the last send far before tick 0, so that the resend gap does not hold back a first send
  // early in the level.
  m->tickSent = -100000;
  m->finishedTick = -1;
  m->ticksSinceFinished = 0;
  m->sent = m->exported = m->finished = 0;
  m->displayTime = 2.0f;
}

void OnMessageDelete(QTask* task, void*) {
  StatusMessageTask* m = Message(task);
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  LevelExpression_Free(&m->condition);
  Mem_Free(m->textKey);
  m->textKey = nullptr;
}

// A level message posts whenever its condition holds and the gap since the last send has passed,
// or a single time if once is set. A message sent by code skips the condition, posts on its first
// run and deletes its task after the gap.
void OnMessageRun(QTask* task, void*) {
  StatusMessageTask* m = Message(task);
  const i32 t = LevelTick();
  // Comes before the returns below, so the count goes on for a message that will not be sent
  // again.
  if (m->finished) ++m->ticksSinceFinished;
  if (m->once && m->sent && !m->sentByCode) return;
  // Compared in 64 bits so that adding the gap cannot overflow.
  if ((i64)t <= (i64)m->tickSent + kStatusMessageResendGap) return;
  if (m->sentByCode && m->sent) {
    // An entry still on show ends too, because OnScreenRun removes entries whose message is gone.
    QTask_Delete(task);
    return;
  }
  if (!m->sentByCode) {
    if (!LevelExpression_IsSet(&m->condition)) return;
    if (LevelExpression_Evaluate(&m->condition, task) == 0.0) return;
  }
  if (QTask* status = StatusScreen_GetCurrent()) StatusMessageScreen_Post(StatusScreen_GetMessageScreen(status), m);
  // Set even when there is no status screen or no free entry, so a message that could not be shown
  // is not retried before the gap is over.
  m->sent = 1;
  m->tickSent = t;
}

void OnMessageLevelLoaded(QTask* task, void*) { LevelExpression_Compile(&Message(task)->condition, task); }
void OnMessageDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.params; }

// ---- StatusMessageScreen ----

StatusMessageScreenTask* Screen(QTask* task) { return QTask_As<StatusMessageScreenTask>(task); }

// The lines of an entry share one font, so the first line stands for them all. Without lines there
// is no font.
Sprite* EntryFont(const StatusMessageEntry& e) {
  return e.lines[0] ? e.lines[0]->grid->font : nullptr;
}

// A font-less entry (no menu to take the font from) measures nothing, so it never wraps.
i32 Width(const Sprite* font, const char* text) { return font ? Text_GetWidth(font, text) : 0; }

// Wraps just the part revealed so far, up to revealEnd, and puts the result into the entry's text
// lines.
void Rewrap(StatusMessageEntry& e, f32 width) {
  char lines[kStatusMessageLines][kTextObjectColumns + 1];
  StatusMessage_WrapLines(EntryFont(e), e.text, e.revealEnd, width, lines);
  for (int i = 0; i < kStatusMessageLines; ++i)
    if (e.lines[i]) Text_SetString(e.lines[i], lines[i]);
}

// Clears each pointer as it goes, so a second call on the same entry does nothing.
void FreeLines(StatusMessageEntry& e) {
  for (auto*& line : e.lines) {
    if (line) Text_Free(line);
    line = nullptr;
  }
  if (e.fontOwner) QTaskHandle_Release(e.fontOwner);
  e.fontOwner = nullptr;
}

// Lines whose font went with its menu (the in-game menu deleted before the level ends) are
// dropped: the entry goes on without text.
void DropLinesOfAGoneFont(StatusMessageEntry& e) {
  if (e.fontOwner && !QTaskHandle_Get(e.fontOwner)) FreeLines(e);
}

// Reports the end of display to the message if its task still exists, then releases the handle and
// the lines. This is what sets the finished variables that level expressions can read.
void RemoveEntry(StatusMessageEntry& e) {
  if (QTask* task = QTaskHandle_Get(e.message)) {
    StatusMessageTask* m = Message(task);
    m->finishedTick = LevelTick();
    m->finished = 1;
    m->ticksSinceFinished = 0;
  }
  if (e.message) QTaskHandle_Release(e.message);
  e.message = nullptr;
  e.inUse = 0;
  FreeLines(e);
}

void OnScreenCreate(QTask* task, void*) {
  StatusMessageScreenTask* s = Screen(task);
  for (auto& e : s->entries) {
    e.message = nullptr;
    e.inUse = 0;
    e.fontOwner = nullptr;
    for (auto*& line : e.lines) line = nullptr;
  }
  ComputerLog_Clear();
}

void OnScreenDelete(QTask* task, void*) { StatusMessageScreen_RemoveAll(task); }

// Ages the entries by one tick. A boxed entry opens in height during ages 0 and 1 and in width
// during ages 2 to 8, then reveals one character on every second tick from age 9, and counts its
// display time once the text is complete. Nothing advances while the game is paused.
void OnScreenRun(QTask* task, void*) {
  if (Game_IsPaused()) return;
  StatusMessageScreenTask* s = Screen(task);
  // The display width less the left margin of OnScreenDraw on both sides: 620 of 640 pixels, with
  // margins of 10.
  const f32 wideLine = (f32)Display_GetMode()->width * 0.96875f;
  for (auto& e : s->entries) {
    if (!e.inUse) continue;
    QTask* mt = QTaskHandle_Get(e.message);
    if (!mt) {
      RemoveEntry(e);
      continue;
    }
    // Must come before wrapping, which measures with the font.
    DropLinesOfAGoneFont(e);
    StatusMessageTask* m = Message(mt);
    // Seconds to ticks at 30 a second: the default 2.0 gives 60. Ten characters are revealed at
    // ages 9 to 27, counting starts at age 28, and the entry goes at age 88, when the count
    // reaches 61.
    const i32 limit = (i32)(m->displayTime * 30.0f);
    if (m->atOnce) {
      // The whole text is revealed from the start, so a single wrap is enough.
      if (e.age == 0) Rewrap(e, wideLine);
      if (e.shownTicks > limit) {
        RemoveEntry(e);
        continue;
      }
      ++e.shownTicks;
      ++e.age;
      continue;
    }
    const i32 a = e.age;
    if (a < 2) {
      e.heightOpening += 0.5f;
    } else if (a < 9) {
      // Seven steps of one seventh bring the width to its full size.
      e.widthOpening += 0.14285715f;
    } else if (*e.revealEnd) {
      if ((a - 9) % 2 == 0) {
        ++e.revealEnd;
        Rewrap(e, kStatusMessageLineWidth);
      }
    } else {
      ++e.shownTicks;
      if (e.shownTicks > limit) {
        RemoveEntry(e);
        continue;
      }
    }
    ++e.age;
  }
}

void DrawBox(f32 x, f32 y, f32 h, const StatusMessageEntry& e) {
  const f32 cx = x + kBoxHalfWidth, cy = y + h / 2.0f;
  const f32 hw = kBoxHalfWidth * e.widthOpening, hh = h / 2.0f * e.heightOpening;
  const f32 x0 = cx - hw, y0 = cy - hh, w = 2.0f * hw, bh = 2.0f * hh;
  Draw2D_RectAlphaDepth(x0, y0, w, bh, 0.0f, 0.0f, 0.0f, 0.33f, 0.0f, kBoxFlags, 0);
  // Colours on the 128 scale: green 0.5 and 0.9.
  Draw2D_RectGradient(x0, y0, w, bh, 0, 64, 0, 0, 64, 0, 0, 64, 0, 0, 64, 0, 0.33f, 0.33f, 0.33f, 0.33f, 0.0f,
                      kBoxFlags, 0);
  // Five points, the first repeated, close the outline.
  const f32 outline[10] = {x0, y0, x0 + w, y0, x0 + w, y0 + bh, x0, y0 + bh, x0, y0};
  Draw2D_PolyLine(outline, 5, 0.0f, 0.0f, 0.0f, 0.0f, 115.2f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, kBoxFlags, 0);
}

void DrawLines(const StatusMessageEntry& e, f32 x, f32 y) {
  for (TextObject* line : e.lines) {
    if (!line) continue;
    line->x = x;
    line->y = y;
    line->red = 0.0f;
    line->green = 120.0f;
    line->blue = 0.0f;
    Text_Draw(line);
    // The next line starts below the box of this one.
    y += (f32)Text_GetBoxHeight(line);
  }
}

void OnScreenDraw(QTask* task, void*) {
  StatusMessageScreenTask* s = Screen(task);
  const f32 width = (f32)Display_GetMode()->width, height = (f32)Display_GetMode()->height;
  // The margins scale with the display: on 640 x 480 both x and the first y are about 10, and
  // at-once text starts at about 415.
  const f32 x = width * 0.015625f;
  f32 y = height * 0.020833334f;
  for (auto& e : s->entries) {
    if (!e.inUse) continue;
    // Needed here as well as in OnScreenRun, which returns early during a pause while drawing may
    // go on.
    DropLinesOfAGoneFont(e);
    QTask* mt = QTaskHandle_Get(e.message);
    if (mt && Message(mt)->atOnce) {
      DrawLines(e, x, height * 0.8645833f);
    } else {
      f32 iconWidth = 0.0f, h = kBoxHeightWithoutIcon;
      if (e.icon) {
        iconWidth = (f32)Sprite_GetWidth(e.icon);
        h = (f32)Sprite_GetHeight(e.icon);
        // The icon waits until the box has opened fully.
        if (e.age > 9) Draw2D_Sprite(e.icon, x, y, 128, 128, 128, 0, 0, 0);
      }
      DrawLines(e, x + iconWidth + 3.0f, y + 2.0f);
      DrawBox(x, y, h, e);
    }
    // Free slots are skipped without a step, so the entries below move up when one is removed.
    y += kEntryStep;
  }
}

ScriptValue* Script_ClearMessages(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  // Passes the status screen; RemoveAll finds the message screen from it.
  if (QTask* status = StatusScreen_GetCurrent()) StatusMessageScreen_RemoveAll(status);
  ScriptValue_SetInt(out, 1);
  return out;
}

}  // namespace

void StatusMessage_Init() {
  g_m.messageType = QTaskType_Define("StatusMessage", sizeof(StatusMessageTask), EditorRigidObj_GetTypeId(), 0);
  const u16 t = g_m.messageType;
  QTaskType_SetHandler(t, QTaskEvent_Create, OnMessageCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, OnMessageRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, OnMessageDelete);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), OnMessageDeclarations);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), OnMessageLevelLoaded);
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), OnExport);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), OnUnexport);
  // A scratch object that gives Param_Declare the address of each member next to the address of
  // its owner.
  StatusMessageTask m{};
  // Static, so its address stays valid after this function returns.
  static const ParamRange kDisplayTime{0.0f, 100.0f};
  g_m.params = ParamList_Create(9);
  const u8 flags = kParamFlagsDefault;
  Param_Declare(g_m.params, &m, &m.position, i32(ParamType_GetObjectPos()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.orientation, i32(ParamType_GetReal32x9()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.condition.source, i32(ParamType_GetVarString()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.textKey, i32(ParamType_GetVarString()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.icon, i32(ParamType_GetString256()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.sound, i32(ParamType_GetString16()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.once, i32(ParamType_GetBool8()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.atOnce, i32(ParamType_GetBool8()), flags, nullptr);
  Param_Declare(g_m.params, &m, &m.displayTime, i32(ParamType_GetReal32()), flags, &kDisplayTime);
}

void StatusMessage_Shutdown() {
  ParamList_Free(g_m.params);
  g_m.params = nullptr;
  QTaskType_Undefine(g_m.messageType);
  g_m.messageType = kQTaskTypeUndefined;
}

u16 StatusMessage_GetTypeId() { return g_m.messageType; }

// Creates a message that needs no condition. It is posted when the task next runs, not here, and
// the task later deletes itself, so the returned pointer must not be kept for long. Null strings
// count as empty.
StatusMessageTask* StatusMessage_Send(QTask* parent, const char* textKey, const char* icon, const char* sound) {
  StatusMessageTask* m = Message(QTask_New(parent, g_m.messageType, nullptr));
  const size_t n = std::strlen(textKey ? textKey : "");
  // The task owns this copy; OnMessageDelete frees it.
  m->textKey = static_cast<char*>(Mem_Alloc(n + 1, 1));
  std::memcpy(m->textKey, textKey ? textKey : "", n + 1);
  CopyCut(m->icon, sizeof m->icon, icon);
  CopyCut(m->sound, sizeof m->sound, sound);
  m->once = 1;
  m->sentByCode = 1;
  LevelExpression_Compile(&m->condition, &m->header);
  return m;
}

void StatusMessageScreen_Init() {
  g_m.screenType = QTaskType_Define("StatusMessageScreen", sizeof(StatusMessageScreenTask), QTask_GetBaseType(), 0);
  const u16 t = g_m.screenType;
  QTaskType_SetHandler(t, QTaskEvent_Create, OnScreenCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, OnScreenRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, OnScreenDelete);
  QTaskType_SetHandler(t, Screen_GetDrawEvent(), OnScreenDraw);
  Script_RegisterIntFunction("StatusMessageScreen_ClearMessages", Script_ClearMessages, 0, 0);
}

void StatusMessageScreen_Shutdown() {
  Script_UnregisterSymbol("StatusMessageScreen_ClearMessages");
  QTaskType_Undefine(g_m.screenType);
  g_m.screenType = kQTaskTypeUndefined;
}

u16 StatusMessageScreen_GetTypeId() { return g_m.screenType; }

void StatusMessageScreen_LoadTexts() {
  // A repeated call keeps the texts already loaded.
  if (!g_m.texts) g_m.texts = Resource_Load(kTextsPath, nullptr);
}

// The computer log was given pointers into these texts, so it must not read them after this.
void StatusMessageScreen_FreeTexts() {
  if (g_m.texts) Resource_Flush(g_m.texts);
  g_m.texts = nullptr;
}

// Takes the first free entry and fills it from the message. When none is free the message is
// dropped.
void StatusMessageScreen_Post(QTask* screen, StatusMessageTask* message) {
  if (!screen || !message) return;
  StatusMessageScreenTask* s = Screen(screen);
  StatusMessageEntry* e = nullptr;
  for (auto& entry : s->entries)
    if (!entry.inUse) {
      e = &entry;
      break;
    }
  if (!e) return;
  e->inUse = 1;
  e->message = QTaskHandle_New(&message->header);
  e->age = e->shownTicks = 0;
  e->widthOpening = e->heightOpening = 0.0f;
  e->icon = nullptr;
  if (message->icon[0]) {
    const char* const* names = StatusScreen_GetMessageIconNames();
    // A name that matches none of the icons leaves the entry without one.
    for (int i = 0; i < kStatusScreenMessageIcons; ++i)
      if (std::strcmp(message->icon, names[i]) == 0) e->icon = StatusScreen_GetMessageIcon(StatusScreen_GetCurrent(), i);
  }
  Sprite* font = nullptr;
  QTask* menu = LevelFlow_GetMenu();
  if (menu) font = MenuManager_FindFont(menu, message->atOnce ? "font4.fnt" : "font1.fnt");
  for (auto*& line : e->lines) line = font ? Text_Create(font, 0.0f, 0.0f, "") : nullptr;
  // The font comes from the menu, so the entry watches the menu through a handle and drops its
  // lines once the menu is gone. Without a font the entry still runs its course, but has no text
  // lines.
  e->fontOwner = font ? QTaskHandle_New(menu) : nullptr;
  if (message->sound[0]) {
    SoundParams params{};
    SoundParams_Reset(&params);
    SoundSys_PlayByName(message->sound, 0, &params);
  }
  const char* key = message->textKey ? message->textKey : "";
  ResourceRecord* record = nullptr;
  if (std::strlen(key) < 128 && Resource_Find(key, &record) && record->data) {
    // The data is copied by size, cut to the buffer, and given its own terminator.
    const size_t n = std::min<size_t>(record->size, kStatusMessageTextSize - 1);
    std::memcpy(e->text, record->data, n);
    e->text[n] = '\0';
    // The log keeps the pointer: the loaded text lives as long as the mission.
    if (!message->atOnce) ComputerLog_AddText(static_cast<const char*>(record->data));
  } else {
    // With no text for the key, the key itself is shown.
    std::snprintf(e->text, sizeof e->text, "RM: %s", key);
  }
  // At-once text counts as fully revealed; other text starts with nothing revealed.
  e->revealEnd = message->atOnce ? e->text + std::strlen(e->text) : e->text;
}

void StatusMessageScreen_RemoveAll(QTask* screen) {
  if (!screen) return;
  // Accepts the status screen as well as the message screen itself.
  if (screen->type != g_m.screenType) screen = StatusScreen_GetMessageScreen(screen);
  if (!screen) return;
  for (auto& e : Screen(screen)->entries)
    if (e.inUse) RemoveEntry(e);
}

// Breaks the text from text up to end into lines narrower than width, and writes the last
// kStatusMessageLines of them to out, so growing text scrolls up. Returns how many lines were made
// in total, which can be more than out holds.
i32 StatusMessage_WrapLines(const Sprite* font, const char* text, const char* end, f32 width,
                            char out[kStatusMessageLines][kTextObjectColumns + 1]) {
  // Line starts and ends as offsets into text.
  struct Span {
    const char* begin;
    const char* end;
  } spans[kStatusMessageMaxWrapped];
  i32 count = 0;
  const char* p = text;
  char buffer[kTextObjectColumns + 1];
  // Text beyond kStatusMessageMaxWrapped lines is left out.
  while (p < end && count < kStatusMessageMaxWrapped) {
    const char* lineStart = p;
    const char* lastSpace = nullptr;
    const char* q = p;
    const char* lineEnd = nullptr;
    const char* next = nullptr;
    while (q < end) {
      if (*q == '\n') {
        lineEnd = q;
        next = q + 1;
        break;
      }
      // A space that makes the line too wide is where it breaks.
      if (*q == ' ') lastSpace = q;
      // Measures the line with the current character included.
      const size_t len = std::min<size_t>((size_t)(q - lineStart) + 1, kTextObjectColumns);
      std::memcpy(buffer, lineStart, len);
      buffer[len] = '\0';
      // The column limit breaks a line too, even when there is no font to measure with.
      if ((f32)Width(font, buffer) >= width || len == kTextObjectColumns) {
        if (lastSpace) {
          lineEnd = lastSpace;
          // The space at the break is swallowed. If "ab c" is the first part of "ab cd" to reach
          // the width, the lines are "ab" and "cd".
          next = lastSpace + 1;
        } else {
          // No space: the character that made it too wide begins the next line (a line keeps
          // at least one character, so a glyph wider than the line cannot stall the walk).
          lineEnd = q > lineStart ? q : q + 1;
          next = lineEnd;
        }
        break;
      }
      ++q;
    }
    // The text ran out before a break was needed, so the rest is the last line.
    if (!lineEnd) {
      lineEnd = end;
      next = end;
    }
    spans[count++] = {lineStart, lineEnd};
    p = next;
  }
  // With two lines more than fit, first is 2 and the two oldest fall away. With fewer than fit it
  // is 0, and the unused lines stay empty.
  const i32 first = std::max(0, count - kStatusMessageLines);
  for (int i = 0; i < kStatusMessageLines; ++i) {
    out[i][0] = '\0';
    const i32 k = first + i;
    if (k >= count) continue;
    const size_t len = std::min<size_t>((size_t)(spans[k].end - spans[k].begin), kTextObjectColumns);
    std::memcpy(out[i], spans[k].begin, len);
    out[i][len] = '\0';
  }
  return count;
}
