/*
 * A timed sequence of text lines over a progress bar, run as a task. ComputerStartup_New copies
 * the texts and durations, callbacks are attached after that, and nothing moves or shows until
 * ComputerStartup_Start sets the running flag. Tick then counts the current line's time, calls its
 * callback and goes on to the next line, while Draw shows the same line and elapsed time. The task
 * owns its text copies and text object, and Delete frees them.
 */
#include "game/computer/computerstartup.h"

#include <cstring>

#include "core/memory.h"
#include "game/computer/computer.h"
#include "game/computer/computeritems.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/text.h"
#include "platform/display/display.h"
#include "render/screen/screen.h"

namespace {

constexpr u32 kTextFlag = 0x40000;
constexpr u32 kBarFlags = 0x40040000;

u16 g_type = kQTaskTypeUndefined;

ComputerStartup* Self(QTask* t) { return QTask_As<ComputerStartup>(t); }

void Create(QTask* task, void*) {
  ComputerStartup* s = Self(task);
  // Delete frees whatever pointers are set, so the ones it looks at must be null from the start,
  // even for lines that are not filled later.
  s->line = s->lineCount = 0;
  s->elapsed = 0.0f;
  for (auto& l : s->lines) l = {};
  s->flags = 0;
  s->font = nullptr;
  s->text = nullptr;
  s->owner = nullptr;
}

void Tick(QTask* task, void*) {
  ComputerStartup* s = Self(task);
  if (!(s->flags & kComputerStartupRunning) || s->lineCount <= 0) return;
  s->elapsed += 1.0f;
  // A duration of 3 ends the line on its third tick, and one of 0 still takes a single tick.
  if (s->elapsed < s->lines[s->line].duration) return;
  // The callback runs before the line advances or the finished flag is set, so it still sees the
  // sequence running on the line that ended.
  if (ComputerStartupCallback cb = s->lines[s->line].callback) cb(s->owner, s->line);
  if (s->line + 1 < s->lineCount) {
    ++s->line;
    s->elapsed = 0.0f;
  } else {
    // The line index stays on the last line, so it remains valid for ComputerStartup_GetBar.
    s->flags = (s->flags & ~kComputerStartupRunning) | kComputerStartupFinished;
  }
}

void Delete(QTask* task, void*) {
  ComputerStartup* s = Self(task);
  for (auto& l : s->lines) {
    if (l.text) Mem_Free(const_cast<char*>(l.text));
    l.text = nullptr;
  }
  if (s->text) Text_Free(s->text);
  s->text = nullptr;
}

// The cover, the bar's outline and its fill, drawn at the task's depth over the page.
void DrawBar(const ComputerStartup* s, f32 w, f32 h) {
  // The black cover belongs to the first line only; from the second line on the page shows behind
  // the bar. It shares the bar's depth, so it has to be drawn first.
  if (s->line == 0) Draw2D_RectDepth(0, 0, w, h, 0, 0, 0, kBarFlags, -1, s->depth);
  const ComputerStartupBar b = ComputerStartup_GetBar(s, w, h);
  const f32 r = s->textColour[0] * 128, g = s->textColour[1] * 128, bl = s->textColour[2] * 128;
  const f32 x1 = b.left + b.width, y1 = b.top + b.height;
  const f32 pts[][4] = {{b.left, b.top, x1, b.top}, {x1, b.top, x1, y1}, {x1, y1, b.left, y1}, {b.left, y1, b.left, b.top}};
  for (const auto& p : pts)
    Draw2D_Line(p[0], p[1], s->depth, p[2], p[3], s->depth, r, g, bl, r, g, bl, 1.0f, kBarFlags, -1);
  // At the start of a line the fill's right edge is only half a pixel past the left, so no fill is
  // drawn yet.
  if (b.fillRight > b.left + 1)
    Draw2D_RectDepth(b.left + 1, b.top + 1, b.fillRight - (b.left + 1), b.height - 1.5f, s->barColour[0] * 128,
                     s->barColour[1] * 128, s->barColour[2] * 128, kBarFlags, -1, s->depth);
}

void Draw(QTask* task, void*) {
  ComputerStartup* s = Self(task);
  if (!(s->flags & kComputerStartupRunning) || s->lineCount <= 0) return;
  const DisplayMode* mode = Display_GetMode();
  const f32 w = f32(mode->width), h = f32(mode->height);
  DrawBar(s, w, h);
  TextObject* t = s->text;
  if (!t) return;
  t->x = f32(i32(w * 0.15f));
  t->y = f32(i32(h * 0.65f) - Text_GetHeight(s->font) - 2);
  Text_SetString(t, s->lines[s->line].text ? s->lines[s->line].text : "");
  Text_Draw(t);
}

}  // namespace

void ComputerStartup_Init() {
  g_type = Computer_DefineType("ComputerStartup", sizeof(ComputerStartup), QTask_GetBaseType(), Create, Tick, Delete,
                               Draw);
}

void ComputerStartup_Shutdown() {
  Computer_UndefineType(&g_type);
}

u16 ComputerStartup_GetTypeId() { return g_type; }

ComputerStartup* ComputerStartup_New(QTask* owner, i32 lineCount, const f32* durations, const char* const* texts,
                                     const f32 textColour[3], const f32 barColour[3], f32 depth) {
  ComputerStartup* s = Self(QTask_New(owner, g_type, nullptr));
  s->owner = owner;
  // A count of 7 becomes 5 and -1 becomes 0. Both input arrays need at least as many entries as
  // are kept.
  s->lineCount = lineCount < 0 ? 0 : lineCount > kComputerStartupLines ? kComputerStartupLines : lineCount;
  for (i32 i = 0; i < s->lineCount; ++i) {
    char buffer[256];
    // The text may lie in the local buffer, which ends with this pass of the loop, so the line
    // keeps its own copy, terminator included.
    const char* text = Computer_LookUpText(texts[i], buffer, sizeof buffer);
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(Mem_Alloc(n, 1));
    std::memcpy(copy, text, n);
    s->lines[i].text = copy;
    s->lines[i].duration = durations[i];
  }
  for (int c = 0; c < 3; ++c) {
    s->textColour[c] = textColour[c];
    s->barColour[c] = barColour[c];
  }
  s->depth = depth;
  s->font = Computer_GetResources()->font3;
  // Without a font there is no text object, and Draw then shows the bar alone.
  if (s->font) {
    s->text = Text_Create(s->font, 0, 0, "");
    s->text->flags |= kTextFlag;
    s->text->depth = depth;
    s->text->red = textColour[0] * 127;
    s->text->green = textColour[1] * 127;
    s->text->blue = textColour[2] * 127;
  }
  return s;
}

void ComputerStartup_SetLineCallback(ComputerStartup* s, i32 line, ComputerStartupCallback callback) {
  if (line >= 0 && line < s->lineCount) s->lines[line].callback = callback;
}

void ComputerStartup_Start(ComputerStartup* s) {
  // Plain assignment also drops the finished flag, so a sequence can be run again from its first
  // line.
  s->flags = kComputerStartupRunning;
  s->line = 0;
  s->elapsed = 0.0f;
}

ComputerStartupBar ComputerStartup_GetBar(const ComputerStartup* s, f32 wv, f32 hv) {
  ComputerStartupBar b;
  b.left = wv * 0.15f;
  b.top = hv * 0.65f;
  b.width = f32(i32(wv * 0.5f));
  b.height = f32(i32(hv * 0.025f));
  const f32 d = s->lineCount > 0 ? s->lines[s->line].duration : 0.0f;
  const f32 part = d > 0 ? s->elapsed / d : 1.0f;
  // At 640 pixels wide and half the time gone: 96 + 0.5 + 319 * 0.5 = 256. At the end it is 415.5,
  // just inside the outline's right edge at 416.
  b.fillRight = b.left + 0.5f + (wv * 0.5f - 1.0f) * part;
  return b;
}
