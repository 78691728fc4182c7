/*
 * Registers a render mode whose open method does nothing but answer 1; init stores the mode's id,
 * and shutdown frees it and puts kRenderModeNone back.
 */
#include "platform/display/offscreen_stub.h"

#include "core/rendermode.h"
#include "platform/display/display.h"

namespace {
i32 g_mode = kRenderModeNone;
u32 Open(void*) { return 1; }
}  // namespace

void OffscreenBuffer_Init() {
  g_mode = RenderMode_Create("OffscreenBuffer");
  RenderMode_SetMethod(g_mode, Display_GetOpenMethod(), Open);
}

void OffscreenBuffer_Shutdown() {
  RenderMode_Free(g_mode);
  g_mode = kRenderModeNone;
}

i32 OffscreenBuffer_GetRenderMode() { return g_mode; }

void OffscreenTexture_InstallMethods() {}
void OffscreenStrip_InstallMethods() {}
