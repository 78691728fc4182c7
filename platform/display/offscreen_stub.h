// Least body of the OffscreenBuffer render mode, standing in until the mode is built: the
// mode exists (the second one created) with "DisplayOpen" alone bound, and its texture and
// strip method sets bind nothing.
#pragma once
#include "core/types.h"

void OffscreenBuffer_Init();
void OffscreenBuffer_Shutdown();
i32 OffscreenBuffer_GetRenderMode();

void OffscreenTexture_InstallMethods();
void OffscreenStrip_InstallMethods();
