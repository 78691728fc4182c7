/*
 * Starts the 2D modules, renders a text object into an offscreen picture and reduces it to
 * brightness. Draw makes a temporary text object, hands it to Pixels and frees it; Pixels sets the
 * shared offscreen target to its own picture and clears it afterwards. Both are static but rely on
 * the modules that the constructor starts, so a TextInk must be alive while they run.
 */
#include "tests/support/text_ink.h"

#include <algorithm>

#include "core/file.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/display.h"
#include "platform/display/offscreen.h"
#include "platform/display/viewport.h"
#include "platform/localfile.h"

TextInk::TextInk() {
  Mem_Init();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  RenderMode_Init();
  Display_Init();
  Palette_Init();
  Texture_Init();
  QVertex_Init();
  Viewport_Init();
  RenderMode_Activate(OffscreenBuffer_GetRenderMode());
}

TextInk::~TextInk() {
  // The target and the render mode are let go first, while the modules below them are still
  // running.
  OffscreenBuffer_SetTarget(nullptr);
  RenderMode_Deactivate();
  QVertex_Shutdown();
  Texture_Shutdown();
  Palette_Shutdown();
  Display_Shutdown();
  Resource_Shutdown();
  LocalDevice_Unregister();
  FS_Shutdown();
  Mem_Shutdown();
}

std::vector<u32> TextInk::Pixels(TextObject* text, u32 width, u32 height) {
  OffscreenPixelBuffer picture{};
  OffscreenBuffer_Create(&picture, width, height);
  OffscreenBuffer_SetTarget(&picture);
  const i32 layer = text->layer;
  text->layer = -1;  // drawn at once, not queued for a viewport
  Text_DrawPlain(text);
  text->layer = layer;
  // The pixels are copied out because the picture is freed before the return.
  std::vector<u32> pixels(picture.pixels, picture.pixels + size_t(width) * height);
  for (u32& p : pixels) p &= 0xFFFFFF;
  OffscreenBuffer_SetTarget(nullptr);
  OffscreenBuffer_Free(&picture);
  return pixels;
}

std::vector<u8> TextInk::Draw(Sprite* font, const char* text, u32 width, u32 height, f32 x, f32 y) {
  TextObject* t = Text_Create(font, x, y, text);
  const std::vector<u32> pixels = Pixels(t, width, height);
  Text_Free(t);
  std::vector<u8> ink(pixels.size());
  // The brightest channel counts, so 0x102030 gives 0x30.
  for (size_t i = 0; i < ink.size(); ++i)
    ink[i] = u8(std::max({pixels[i] >> 16 & 0xFF, pixels[i] >> 8 & 0xFF, pixels[i] & 0xFF}));
  return ink;
}
