/*
 * The installer has an empty body and registers no strip methods.
 */
#include "platform/display/d3dstrip_stub.h"

void D3DStrip_InstallMethods() {}
