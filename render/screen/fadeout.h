// The fade bracket: a FadeOutStart as the first and a FadeOutEnd as the last child of the
// game's view. The start opens a fade over the rectangle of the view being drawn; the end
// draws it over what the view's other children queued and closes it. A level below 255
// darkens the view (by (255 - level) / 2) and a colour other than black is added on top;
// level 255 with black, which is how every fade starts, draws nothing.
#pragma once
#include "core/task.h"
#include "platform/display/viewport.h"

struct FadeOutTask {
  QTask header;
  i32 red, green, blue;  // 0 to 255
  i32 level;             // 255: no fade
  Viewport viewport;     // one layer; FadeOutEnd uses none of the fields
};

void FadeOut_Init();
void FadeOut_Shutdown();
u16 FadeOutStart_GetTypeId();
u16 FadeOutEnd_GetTypeId();
QTask* FadeOut_CreateStart(QTask* parent);
QTask* FadeOut_CreateEnd(QTask* parent);
// The fade opened by the last FadeOutStart draw and not yet closed, or null.
FadeOutTask* FadeOut_GetOpen();
// Queues the fade's rectangles over its viewport (nothing for level 255 and black).
void FadeOut_DrawFade(FadeOutTask* fade);
