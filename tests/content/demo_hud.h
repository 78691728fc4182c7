// The heads-up display of the running game as the tests see it: whether the status screen's
// last draw reached the player's part of the display and what its time left read.
#pragma once
#include <cstring>
#include <string>

#include "core/task.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "game/shell/statusscreen.h"
#include "platform/assets2d/text.h"

namespace demo_hud {

// The player's HUD draws, counted on the way to the player's own handler.
inline u32 g_playerDraws = 0;
inline QTaskHandler g_playerHandler = nullptr;
inline void CountPlayerDraw(QTask* task, void* record) {
  ++g_playerDraws;
  if (g_playerHandler) g_playerHandler(task, record);
}
inline void CountDrawsOf(u16 playerType) {
  const int event = StatusScreen_GetDrawEventId();
  QTaskHandler h = QTask_GetHandler(playerType, event);
  if (h == CountPlayerDraw) return;
  g_playerHandler = h;
  QTaskType_SetHandler(playerType, event, CountPlayerDraw);
}

inline StatusScreenTask* Status() {
  QTask* t = StatusScreen_GetCurrent();
  return t ? QTask_As<StatusScreenTask>(t) : nullptr;
}

// Whether the timer text holds `text`, cell by cell, as the status screen's font prints it.
inline bool TimerReads(const std::string& text) {
  StatusScreenTask* s = Status();
  Sprite* font = Computer_GetResources()->font1;
  if (!s || !s->timerText || !font) return false;
  TextObject* want = Text_Create(font, 0.0f, 0.0f, text.c_str());
  const bool same = std::memcmp(TextGrid_Cells(want->grid), TextGrid_Cells(s->timerText->grid), kTextObjectColumns) == 0;
  Text_Free(want);
  return same;
}

inline std::string TimeLeftText(i32 ticks) {
  char text[96];
  StatusScreen_FormatTimeLeft(text, sizeof text, ticks);
  return text;
}

// The timer's place is set each time it is drawn: moved away, it tells whether a draw came.
inline void ForgetTimer() {
  if (StatusScreenTask* s = Status(); s && s->timerText) s->timerText->x = -1.0f;
}
inline bool TimerDrawn() {
  StatusScreenTask* s = Status();
  return s && s->timerText && s->timerText->x >= 0.0f;
}

}  // namespace demo_hud
