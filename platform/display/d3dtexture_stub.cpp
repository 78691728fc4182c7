/*
 * Empty install and remove hooks, so calling either changes nothing.
 */
#include "platform/display/d3dtexture_stub.h"

void D3DTexture_InstallMethods() {}
void D3DTexture_RemoveMethods() {}
