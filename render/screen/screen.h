// The Screen task: the root of everything that is drawn. One Screen exists for the whole run,
// a child of the Flow task. The module owns the per-frame draw event, to which every drawable
// type binds its draw handler, counts the rendered frames and applies a requested display-mode
// change at the start of the next draw pass, before anything of the new frame is queued.
//
// The draw pass (Screen_Draw, once per render):
//   1. a pending display mode is set;
//   2. Display_EndFrame presents the previous frame, clears, resets frame memory;
//   3. the draw event goes to each child in child order (deletion-safe; a 3D viewport renders
//      its own layers at once, 2D screens queue their viewports);
//   4. Display_DrawFrame renders the viewports still queued, over the 3D views;
//   5. the frame counter advances.
#pragma once
#include "core/task.h"
#include "platform/display/display.h"

void Screen_Init();
void Screen_Shutdown();
// The new Screen, the last child of the parent, created with parameter 0.
QTask* Screen_Create(QTask* parent);
u16 Screen_GetTypeId();
// The draw event's number; handlers take the task alone. -1 after shutdown.
int Screen_GetDrawEvent();
// 0 during the first draw pass, N during pass N + 1; never reset.
u32 Screen_GetFrameCount();
// Copies the mode for the next draw pass and answers 1; answers 0 and changes nothing while a
// request is pending already. The caller's record may go after the call.
u32 Screen_RequestDisplayMode(const DisplayMode* mode);
