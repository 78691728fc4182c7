#include "platform/display/offscreen_stub.h"

void OffscreenTexture_InstallMethods() {}
void OffscreenStrip_InstallMethods() {}
