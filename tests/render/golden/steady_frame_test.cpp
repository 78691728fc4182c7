// A steady frame takes nothing from the heap: over 100 frames of a level-like yard (a ground,
// crates, posts, walls, see-through and glowing panes, a light-mapped wall, a held box, a cloud
// of particles ticking and drawn batched) seen from a moving camera, drawn through the Screen, the viewport, the TerraDrawTask and the world
// walk, neither the engine's tracked heap nor malloc and operator new are asked for anything.
// Allocations are counted on this thread through the sanitizer's allocation hooks. With no
// OpenGL under the engine every one counts; over Mesa, whose drawing allocates as it likes,
// those made by the program's own code (the first caller outside the sanitizer and the C++
// runtime, its templates included, lies in this executable) count.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstring>

#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/d3d.h"
#include "platform/host/gpu_model.h"
#include "render/effects/particles.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_props.h"
#include "world/models/modelpack.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime calls these on every allocation and release of any thread.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#define TOLVAR_COUNT_MALLOC 1
#endif

namespace {

const bool g_pinned = GL_PinDrivers();

// Allocations made on the counting thread while counting is on; g_ownOnly: only those whose
// first caller is the program's own code.
std::atomic<bool> g_counting{false};
std::atomic<bool> g_ownOnly{false};
std::atomic<u64> g_allocations{0};
thread_local bool t_counted = false;
thread_local bool t_inHook = false;

const void* ProgramBase() {
  Dl_info info{};
  return dladdr(reinterpret_cast<const void*>(&ProgramBase), &info) ? info.dli_fbase : nullptr;
}

// The hook runs inside the sanitizer's malloc: the caller is the first frame after the last
// sanitizer frame that is not the C++ runtime's (operator new).
bool FromOwnCode() {
  void* frames[32];
  const int n = backtrace(frames, 32);
  static const void* program = ProgramBase();
  Dl_info info[32];
  int last = -1;
  for (int i = 0; i < n; ++i) {
    if (!dladdr(frames[i], &info[i]) || !info[i].dli_fname) info[i].dli_fname = "";
    if (std::strstr(info[i].dli_fname, "libasan")) last = i;
  }
  for (int i = last + 1; i < n; ++i) {
    if (std::strstr(info[i].dli_fname, "libstdc++") || std::strstr(info[i].dli_fname, "libgcc")) continue;
    // The standard library's templates compiled into this executable are the runtime's as well:
    // the driver's shader compiler reaches them with its own strings when it meets a new state.
    const char* name = info[i].dli_sname;
    if (name && (std::strncmp(name, "_ZNSt", 5) == 0 || std::strncmp(name, "_ZNKSt", 6) == 0 ||
                 std::strncmp(name, "_ZSt", 4) == 0))
      continue;
    return info[i].dli_fbase == program;
  }
  return false;
}

#if TOLVAR_COUNT_MALLOC
void OnMalloc(const volatile void*, size_t) {
  if (!t_counted || t_inHook || !g_counting.load(std::memory_order_relaxed)) return;
  t_inHook = true;
  if (!g_ownOnly || FromOwnCode()) g_allocations.fetch_add(1, std::memory_order_relaxed);
  t_inHook = false;
}
void OnFree(const volatile void*) {}
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
#endif

struct Counts {
  u32 blocks;
  size_t bytes;
  u64 allocations;
  bool operator==(const Counts&) const = default;
};

class SteadyFrameTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_pinned);
    ASSERT_EQ(scene.Start(GetParam(), 160, 120), "");
    ASSERT_EQ(SceneProps_Build(scene, SceneKind::Yard), "");
    // The particle type is defined with the game's types, above the scene's layers; the mode
    // takes its batched draw at a fresh activation.
    Particle2D_Init();
    RenderMode_Deactivate();
    RenderMode_Activate(D3D_GetRenderMode());
    List_Init(&particleParent.children);
    particleParent.type = QTask_GetBaseType();
    frame.texture = scene.Instance("crate")->textures[0];
    frame.rightU = frame.bottomV = 1;
    sprite.frames = &frame;
    sprite.frameCount = 1;
    const f32 gravity[3] = {0, 0, 0}, colour[3] = {110, 110, 110}, size[2] = {0.1f * 4096, 0.1f * 4096};
    cloud = Particles_Create(&particleParent, scene.world(), &sprite, gravity, colour, size, 1e7f, kParticlesDrawAlpha,
                             1, 0.0001f, 0, 300, nullptr);
    Particles_SetAutoDelete(cloud, 0);
    for (int i = 0; i < 300; ++i) {
      const f32 v[3] = {f32(i % 7) - 3, f32(i % 5) - 2, 0};
      const Vec3d at{(i % 20 - 10) * 0.3 * 4096, (i / 20 - 7) * 0.2 * 4096, (6 + i % 9) * 4096.0};
      Particles_Add(cloud, at, v, 0.8f, 0.01f, 0, 1.0f, 1000, 1000);
    }
  }
  void TearDown() override {
    QTask_DeleteChildren(&particleParent);
    Particle2D_Shutdown();
    scene.Stop();
  }
  void Tick() { QTask_Call(&cloud->base.qobj.task, QTaskEvent_Run, nullptr); }

  Counts Now() const { return {Mem_GetLiveBlockCount(), Mem_GetRequestedTotal(), g_allocations.load()}; }

  Scene scene;
  QTask particleParent{};
  SpriteFrame frame{};
  Sprite sprite{};
  Particle2DDynCubeObjTask* cloud = nullptr;
};

TEST_P(SteadyFrameTest, HundredFramesOfAYardTakeNothingFromTheHeap) {
#if TOLVAR_COUNT_MALLOC
  ASSERT_TRUE(g_hooked);
#endif
  // The first frames may make what lives for the run (textures on the device, the buffers'
  // device copies, the white texture of untextured parts).
  for (u32 f = 0; f < 3; ++f) {
    SceneProps_YardCamera(scene, f);
    Tick();
    scene.Frame();
  }
  g_ownOnly = std::strcmp(GetParam(), "offscreen") == 0;
  FromOwnCode();  // the unwinder loads what it needs before counting starts
  const u32 drawsBefore = HostGpu_GetModelDrawCount(D3D_GetState()->device);
  t_counted = true;
  g_counting = true;
  const Counts before = Now();
  Particles_ResetDrawStats();
  for (u32 f = 3; f < 103; ++f) {
    SceneProps_YardCamera(scene, f * 3);
    Tick();
    scene.Frame();
  }
  const Counts after = Now();
  g_counting = false;
  t_counted = false;
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.allocations - before.allocations, 0u) << "malloc or operator new during steady frames";
  // The frames did draw the yard: every frame some tens of parts.
  EXPECT_GT(HostGpu_GetModelDrawCount(D3D_GetState()->device) - drawsBefore, 100u * 30u);
  // And the particles: all 300 every frame.
  EXPECT_EQ(cloud->count, 300);
  EXPECT_EQ(Particles_GetDrawStats()->quads, 100u * 300u);
}

// "offscreen": real frames through Mesa; "dummy": the same engine path with no OpenGL under it,
// so that an allocation there is the engine's own and not the driver's.
INSTANTIATE_TEST_SUITE_P(Drivers, SteadyFrameTest, ::testing::Values("offscreen", "dummy"));

}  // namespace
