// Least body of the Direct3D render mode, standing in until the driver is built: the mode
// exists with the display methods the display layer needs to run. "DisplaySetMode" takes the
// request over as the current mode and sets the window's cooperative level, "Enum" lists the
// host's adapters and their modes; there is no device, so nothing is drawn or presented.
#pragma once
#include "core/types.h"

void D3D_CreateRenderMode();
void D3D_Shutdown();
i32 D3D_GetRenderMode();
