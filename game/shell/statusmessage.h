// Status messages: the texts a level or a pickup shows on the heads-up display, and the
// screen under the status screen that lists them.
//
// A StatusMessage task decides when its message is sent: a placed one while its condition
// holds (again every 211 ticks unless once is set), one made by StatusMessage_Send at once.
// The StatusMessageScreen shows up to 24: a normal message opens a box, types its text one
// character every two ticks, is logged in the map computer and stays for its display time;
// one flagged at once is printed whole near the bottom of the screen and not logged. Texts
// are looked up by key in "LANGUAGE:messages.res"; a missing one shows as "RM: <key>".
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"

constexpr i32 kStatusMessageEntries = 24;
constexpr u32 kStatusMessageTextSize = 4096;
constexpr i32 kStatusMessageLines = 3;
constexpr i32 kStatusMessageMaxWrapped = 9;
constexpr i32 kStatusMessageResendGap = 210;  // a send needs more ticks than this since the last
constexpr f32 kStatusMessageLineWidth = 229.0f;

struct StatusMessageTask {
  QTask header;
  f64 position[3];
  Mat3 orientation;
  LevelExpression condition;
  char* textKey;  // heap, a VarString
  char icon[256];
  char sound[16];
  u8 once;
  u8 sentByCode;
  u8 atOnce;
  i32 tickSent;
  i32 finishedTick;
  i32 ticksSinceFinished;
  u8 sent;
  u8 exported;
  u8 finished;
  f32 displayTime;  // seconds
};

struct StatusMessageEntry {
  QTaskHandle message;
  i32 age;
  i32 shownTicks;
  const char* revealEnd;
  TextObject* lines[kStatusMessageLines];
  QTaskHandle fontOwner;  // the menu whose font the lines use: they go when it goes
  Sprite* icon;
  u8 inUse;
  f32 widthOpening;
  f32 heightOpening;
  char text[kStatusMessageTextSize];
};

struct StatusMessageScreenTask {
  QTask header;
  StatusMessageEntry entries[kStatusMessageEntries];
  Sprite* font;  // the font of the lines being wrapped; set while a post or a wrap runs
};

void StatusMessage_Init();
void StatusMessage_Shutdown();
u16 StatusMessage_GetTypeId();
// A message under parent, sent without a condition in its first tick; its task deletes itself
// 211 ticks later. The icon is cut to 255 characters, the sound to 15.
StatusMessageTask* StatusMessage_Send(QTask* parent, const char* textKey, const char* icon, const char* sound);

void StatusMessageScreen_Init();
void StatusMessageScreen_Shutdown();
u16 StatusMessageScreen_GetTypeId();
// Loads "LANGUAGE:messages.res"; FreeTexts flushes it (at mission start and end).
void StatusMessageScreen_LoadTexts();
void StatusMessageScreen_FreeTexts();
// Fills the first free entry; a message while all 24 are in use is dropped.
void StatusMessageScreen_Post(QTask* screen, StatusMessageTask* message);
// Removes every entry in use. Takes the message screen or the status screen above it.
void StatusMessageScreen_RemoveAll(QTask* screen);
// Splits the revealed text [text, end) greedily into lines narrower than width (at the last
// space, at a newline, or before the character that does not fit), at most 9; writes the last
// three (or fewer) into out, the others empty. Returns the number of lines formed.
i32 StatusMessage_WrapLines(const Sprite* font, const char* text, const char* end, f32 width,
                            char out[kStatusMessageLines][kTextObjectColumns + 1]);
