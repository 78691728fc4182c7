// Least body of the OffscreenBuffer render mode's method sets, standing in until the mode is
// built: no OffscreenBuffer mode exists yet, so nothing is bound.
#pragma once

void OffscreenTexture_InstallMethods();
void OffscreenStrip_InstallMethods();
