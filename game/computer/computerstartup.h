// The map page's start-up sequence: one line of text over a progress bar after another, each
// for its number of ticks, with a callback as each line ends.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct Sprite;

constexpr i32 kComputerStartupLines = 5;
using ComputerStartupCallback = void (*)(QTask* owner, i32 line);

struct ComputerStartup {
  QTask header;
  i32 line;
  i32 lineCount;
  f32 barColour[3];
  f32 textColour[3];
  f32 elapsed;
  struct {
    f32 duration;
    const char* text;  // the resource's text or its "RM: %s" stand-in, owned
    ComputerStartupCallback callback;
  } lines[kComputerStartupLines];
  u32 flags;  // bit 0 running, bit 1 finished
  f32 depth;
  Sprite* font;
  struct TextObject* text;  // the line's text object, kept so that a draw allocates nothing
  QTask* owner;
};
constexpr u32 kComputerStartupRunning = 1, kComputerStartupFinished = 2;

void ComputerStartup_Init();
void ComputerStartup_Shutdown();
u16 ComputerStartup_GetTypeId();
// Lines beyond 5 are dropped.
ComputerStartup* ComputerStartup_New(QTask* owner, i32 lineCount, const f32* durations, const char* const* texts,
                                     const f32 textColour[3], const f32 barColour[3], f32 depth);
void ComputerStartup_SetLineCallback(ComputerStartup* task, i32 line, ComputerStartupCallback callback);
void ComputerStartup_Start(ComputerStartup* task);

// The bar of the current line in a viewport of wv x hv pixels: the outline (left, top, width,
// height) and the fill's right edge.
struct ComputerStartupBar {
  f32 left, top, width, height;
  f32 fillRight;
};
ComputerStartupBar ComputerStartup_GetBar(const ComputerStartup* task, f32 wv, f32 hv);
