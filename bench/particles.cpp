// Particles: 5,000 live particles of one system, updated (a tick of the system) and drawn (a
// whole frame through the game's draw path) every frame at 640 x 480 on Mesa's offscreen
// OpenGL, against the same frame without them: drawn batched (the system one sorted entry, one
// draw call per texture) and, for comparison, as one strip per particle (the Direct3D mode
// without the batched draw). The counters give the quads drawn and the draw calls per frame;
// the cost per particle is the difference to the empty frame over 5,000, its share of the
// frame budget that difference over 33 ms. Every frame clears, presents and waits for the
// device.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/rendermode.h"
#include "core/task.h"
#include "platform/display/d3d.h"
#include "platform/assets2d/sprite.h"
#include "render/effects/particles.h"
#include "tests/support/scene_gl.h"
#include "world/models/modelpack.h"

namespace {

constexpr u32 kWidth = 640, kHeight = 480;
constexpr i32 kParticles = 5000;
constexpr f64 kMetre = 4096.0;

struct ParticleScene {
  Scene scene;
  QTask parent{};
  SpriteFrame frames[2]{};
  Sprite sprite{};
  Particle2DDynCubeObjTask* system = nullptr;
  bool defined = false;

  std::string Start(i32 count, bool batched) {
    std::string failed = scene.Start("offscreen", kWidth, kHeight);
    if (!failed.empty()) return failed;
    // A pack of one textured quad gives the sprite's texture on the device.
    SceneMeshBuilder b;
    b.Part(0);
    const Vec3f corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    b.Quad(corners, {0, 0, -1});
    scene.AddTexture(SceneTexture_Checker("smoke", 8, 4, 0xc0b0b0b0, 0x80808080));
    scene.AddModel({"puff", b.Finish(), {"smoke"}});
    failed = scene.LoadPack();
    if (!failed.empty()) return failed;
    if (!QTaskType_Exists("Particle2DDynCubeObjTask")) {
      Particle2D_Init();
      defined = true;
    }
    // The mode takes the batched draw into its dispatch at a fresh activation (the game binds
    // it before the display's mode is first set).
    if (!batched) RenderMode_SetMethod(D3D_GetRenderMode(), Particles_GetDrawPrimitive(), nullptr);
    RenderMode_Deactivate();
    RenderMode_Activate(D3D_GetRenderMode());
    frames[0].texture = scene.Instance("puff")->textures[0];
    frames[0].rightU = frames[0].bottomV = 1;
    sprite.frames = frames;
    sprite.frameCount = 1;
    List_Init(&parent.children);
    parent.type = QTask_GetBaseType();
    scene.ClearColour(0x405060);
    scene.Camera({0, 0, 0});
    if (count == 0) return "";
    const f32 gravity[3] = {0, 0, 0}, colour[3] = {110, 110, 110}, size[2] = {0.15f * kMetre, 0.15f * kMetre};
    system = Particles_Create(&parent, scene.world(), &sprite, gravity, colour, size, 1e7f, 0, 1, 0, 0, count, nullptr);
    Particles_SetAutoDelete(system, 0);
    // A cloud 5 to 30 metres ahead, drifting slowly; none dies during the run.
    u32 seed = 1;
    auto random = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return f32(seed >> 8) / f32(1u << 24);
    };
    for (i32 i = 0; i < count; ++i) {
      const Vec3d at{(random() - 0.5) * 20 * kMetre, (random() - 0.5) * 12 * kMetre, (5 + random() * 25) * kMetre};
      const f32 v[3] = {(random() - 0.5f) * 2, (random() - 0.5f) * 2, 0};
      Particles_Add(system, at, v, 1.0f, 0.01f, random() * 6.28f, 1.0f, 30000, 1 << 30);
    }
    return "";
  }
  void Stop() {
    QTask_DeleteChildren(&parent);
    if (defined) Particle2D_Shutdown();
    scene.Stop();
  }
};

void RunFrames(benchmark::State& state, i32 count, bool batched) {
  ParticleScene p;
  const std::string failed = p.Start(count, batched);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  Particles_ResetDrawStats();
  for (auto _ : state) {
    if (p.system) QTask_Call(&p.system->base.qobj.task, QTaskEvent_Run, nullptr);
    p.scene.Frame();
    p.scene.Finish();
  }
  state.counters["live"] = p.system ? p.system->count : 0;
  const f64 frames = f64(state.iterations() ? state.iterations() : 1);
  state.counters["drawn"] = f64(Particles_GetDrawStats()->quads) / frames;
  state.counters["draw_calls"] = f64(Particles_GetDrawStats()->drawCalls) / frames;
  p.Stop();
}

void BM_FrameWithParticles(benchmark::State& state) { RunFrames(state, kParticles, true); }
void BM_FrameWithParticlesAsStrips(benchmark::State& state) { RunFrames(state, kParticles, false); }
void BM_FrameWithout(benchmark::State& state) { RunFrames(state, 0, true); }
BENCHMARK(BM_FrameWithParticles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FrameWithParticlesAsStrips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FrameWithout)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The update alone: one tick of the 5,000.
void BM_Update(benchmark::State& state) {
  ParticleScene p;
  const std::string failed = p.Start(kParticles, true);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  for (auto _ : state) QTask_Call(&p.system->base.qobj.task, QTaskEvent_Run, nullptr);
  state.counters["per_particle"] =
      benchmark::Counter(kParticles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  p.Stop();
}
BENCHMARK(BM_Update)->Unit(benchmark::kMicrosecond);

}  // namespace
