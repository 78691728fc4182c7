/*
 * Starts and stops the texture and strip methods of two render modes, keeping the draw-strip
 * method id in between.
 */
#include "platform/display/pcmethods.h"

#include "core/rendermode.h"
#include "platform/display/d3dstrip.h"
#include "platform/display/d3dtexture.h"
#include "platform/display/offscreen.h"

namespace {
i32 g_drawStripMethod = kRenderMethodNone;
}

void PCTexture_InstallMethods() {
  OffscreenTexture_InstallMethods();
  D3DTexture_InstallMethods();
}

void PCTexture_RemoveMethods() { D3DTexture_RemoveMethods(); }

void PCStrip_InstallMethods() {
  // Created first, so that the id exists when both modes install their strip methods.
  g_drawStripMethod = Method_Create("QVertex:DrawStrip");
  OffscreenStrip_InstallMethods();
  D3DStrip_InstallMethods();
}

void PCStrip_RemoveMethods() {
  // Runs while the method id still exists.
  D3DStrip_RemoveMethods();
  Method_Free(g_drawStripMethod);
  g_drawStripMethod = kRenderMethodNone;
}

i32 PCStrip_GetDrawStripMethod() { return g_drawStripMethod; }
