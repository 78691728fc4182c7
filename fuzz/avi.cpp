// Plays arbitrary bytes as a movie through the player: refused at its open, or played frame by
// frame on a clock that runs 40 ms per update (falling behind now and then, so passed-over
// frames are decoded hurried) until it ends or fails, then closed.
#include <cstdint>
#include <cstdio>

#include "core/file.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "fuzz/fuzz_hooks.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/host/system.h"
#include "platform/localfile.h"
#include "platform/movie/movie.h"

namespace {

u32 g_now = 1000;
u32 Clock() { return g_now; }

bool Setup() {
  Fuzz_InstallHooks();
  Mem_Init();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  RenderMode_Init();
  Display_Init();
  Viewport_Init();
  HostSys_SetTickSource(Clock);
  const i32 mode = RenderMode_Create("Fuzz");
  RenderMode_SetMethod(mode, Display_GetSetModeMethod(), [](void* a) -> u32 {
    *Display_GetMode() = *static_cast<DisplayMode*>(a);
    return 1;
  });
  RenderMode_SetMethod(mode, Display_GetSwapBuffersMethod(), [](void*) -> u32 { return 0; });
  // The picture is read whole, as a real blit would.
  Primitive_SetImpl(Display_GetBlitPrimitive(), [](void* r) -> u32 {
    const auto* b = static_cast<const BlitPrimitive*>(r);
    u32 sum = 0;
    for (u32 i = 0; i < b->width * b->height; ++i) sum += b->pixels[i];
    return sum & 1;
  });
  DisplayMode start{};
  start.width = 640;
  start.height = 480;
  start.bitsPerPixel = 32;
  start.backBufferCount = 1;
  start.requestFlag = 1;
  start.renderMode = mode;
  Display_SetMode(&start);
  Movie_Init();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) return 0;
  FILE* f = std::fopen("fuzz_movie.avi", "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    if (Movie* m = Movie_Play("LOCAL:fuzz_movie.avi", nullptr)) {
      for (int i = 0; i < 50 && Movie_Update(m); ++i) g_now += (i % 7 == 3) ? 400 : 40;
      Movie_Close(m);
    }
  } catch (const Refused&) {
    Movie_Close(nullptr);
  }
  return 0;
}
