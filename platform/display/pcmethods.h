// The platform's method sets, called by the texture and 2D-drawing modules at their start and
// stop: each installs the OffscreenBuffer implementations of its methods, then the Direct3D
// ones.
#pragma once
#include "core/types.h"

// Installs the OffscreenBuffer texture and palette methods, then the Direct3D ones.
void PCTexture_InstallMethods();
// Removes what the Direct3D texture methods added (their device-created callback).
void PCTexture_RemoveMethods();
// Creates "QVertex:DrawStrip" and installs its OffscreenBuffer and Direct3D implementations.
void PCStrip_InstallMethods();
// Removes the Direct3D strip methods' render-state entries and frees the method id.
void PCStrip_RemoveMethods();
i32 PCStrip_GetDrawStripMethod();
