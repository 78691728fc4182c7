// Particle systems through the game's whole draw path on the offscreen driver: a system is one
// entry of the view's sorted list and draws its quads back to front in one call per texture.
// The picture: a grey wall across the back, a grey smoke cloud faded by alpha, a row of bright
// additive sparks (one turned, one across the left edge) and a crate in front hiding part of
// the cloud. The same frame drawn as one strip per particle is the same picture.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/d3d.h"
#include "render/effects/particles.h"
#include "tests/render/golden/golden_fixture.h"
#include "tests/support/fatal.h"
#include "world/models/modelpack.h"

namespace {

constexpr f64 kMetre = 4096.0;

class ParticlesGoldenTest : public GoldenTest {
 protected:
  void SetUp() override {
    GoldenTest::SetUp();
    SceneMeshBuilder puff;
    puff.Part(0);
    const Vec3f corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    puff.Quad(corners, {0, 0, -1});
    scene.AddTexture(SceneTexture_Checker("smoke", 8, 2, 0xffe0e0e0, 0xff909090));
    scene.AddTexture(SceneTexture_Solid("spark", 0xffffc040));
    scene.AddTexture(SceneTexture_Checker("wall", 16, 4, 0xff604840, 0xff503830));
    scene.AddModel({"puff", puff.Finish(), {"smoke"}});
    scene.AddModel({"sparkquad", puff.Finish(), {"spark"}});
    SceneMeshBuilder wall;
    wall.Part(0);
    wall.Box({-8 * 4096, -6 * 4096, 12 * 4096}, {8 * 4096, 6 * 4096, 12.5 * 4096});
    scene.AddModel({"wall", wall.Finish(), {"wall"}});
    SceneMeshBuilder crate;
    crate.Part(0);
    crate.Box({-0.5 * 4096, -0.5 * 4096, -0.5 * 4096}, {0.5 * 4096, 0.5 * 4096, 0.5 * 4096});
    scene.AddModel({"crate", crate.Finish(), {"wall"}});
    ASSERT_EQ(scene.LoadPack(), "");
    scene.Place("wall", {0, 0, 0});
    scene.Place("crate", {0.9 * kMetre, 0.6 * kMetre, 3 * kMetre});
    scene.ClearColour(0x102030);
    scene.Ambient({0.6f, 0.6f, 0.6f});
    scene.Light({0, 0, 1}, {0.5f, 0.5f, 0.5f});
    scene.Camera({0, 0, 0});
    Particle2D_Init();
    // The game defines its types before the display's mode is first set; the mode active here
    // takes the new primitive into its dispatch at a fresh activation.
    Reactivate();
    smokeFrame_.texture = scene.Instance("puff")->textures[0];
    sparkFrame_.texture = scene.Instance("sparkquad")->textures[0];
    for (SpriteFrame* f : {&smokeFrame_, &sparkFrame_}) f->rightU = f->bottomV = 1;
    smoke_.frames = &smokeFrame_;
    spark_.frames = &sparkFrame_;
    smoke_.frameCount = spark_.frameCount = 1;
    List_Init(&parent_.children);
    parent_.type = QTask_GetBaseType();
  }
  void TearDown() override {
    QTask_DeleteChildren(&parent_);
    Particle2D_Shutdown();
    GoldenTest::TearDown();
  }
  static void Reactivate() {
    RenderMode_Deactivate();
    RenderMode_Activate(D3D_GetRenderMode());
  }
  Particle2DDynCubeObjTask* Make(const Sprite* sprite, u32 flags, f32 halfSize, i32 capacity, const f32 colour[3]) {
    const f32 gravity[3] = {0, 0, 0}, size[2] = {halfSize, halfSize};
    Particle2DDynCubeObjTask* s = Particles_Create(&parent_, scene.world(), sprite, gravity, colour, size, 1e7f, flags,
                                                   1, 0, 0, capacity, nullptr);
    Particles_SetAutoDelete(s, 0);
    return s;
  }
  static void Add(Particle2DDynCubeObjTask* s, Vec3d at, f32 intensity, f32 spin = 0, f32 angle = 0) {
    const f32 still[3] = {0, 0, 0};
    Particles_Add(s, at * kMetre, still, intensity, spin, angle, 1.0f, 1000, 1000);
  }
  // The cloud, sparks and the edge spark; one tick files them in the world where they are.
  void Fill() {
    const f32 grey[3] = {110, 110, 110}, bright[3] = {127, 100, 60};
    Particle2DDynCubeObjTask* cloud = Make(&smoke_, kParticlesDrawAlpha, 0.35f * kMetre, 64, grey);
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 3; ++j)
        Add(cloud, {-1.6 + 0.5 * i, -0.2 + 0.4 * j, 4.0 + 0.3 * ((i + j) % 4)}, 0.35f + 0.1f * f32((i * 3 + j) % 5));
    Particle2DDynCubeObjTask* sparks = Make(&spark_, 0x8 | kParticlesDrawAlpha, 0.08f * kMetre, 16, bright);
    for (int i = 0; i < 5; ++i) Add(sparks, {-1.0 + 0.5 * i, -1.1, 3.5}, 0.9f);
    Add(sparks, {0.4, 1.4, 3.0}, 1.0f, 0.1f, 0.6f);  // turned
    Add(sparks, {-3.5, 0.0, 3.5}, 1.0f);             // across the left edge
    for (Particle2DDynCubeObjTask* s : {cloud, sparks}) QTask_Call(&s->base.qobj.task, QTaskEvent_Run, nullptr);
  }
  SceneImage Picture() {
    scene.Frame();
    scene.Frame();
    return {kW, kH, scene.Grab()};
  }

  QTask parent_{};
  SpriteFrame smokeFrame_{}, sparkFrame_{};
  Sprite smoke_{}, spark_{};
};

TEST_F(ParticlesGoldenTest, CloudAndSparksMatchTheirPicture) {
  Fill();
  Particles_ResetDrawStats();
  Expect("particles");
  // Two frames of two systems, each one texture: one draw call per system and frame; 21 + 7
  // quads a frame, the edge spark cut by the viewport but drawn.
  EXPECT_EQ(Particles_GetDrawStats()->drawCalls, 4u);
  EXPECT_EQ(Particles_GetDrawStats()->quads, 2u * 28u);
}

TEST_F(ParticlesGoldenTest, BatchedFrameIsTheFrameOfOneStripPerParticle) {
  Fill();
  const SceneImage batched = Picture();
  RenderMode_SetMethod(D3D_GetRenderMode(), Particles_GetDrawPrimitive(), nullptr);
  Reactivate();
  Particles_ResetDrawStats();
  const SceneImage strips = Picture();
  EXPECT_EQ(Particles_GetDrawStats()->drawCalls, 0u) << "the strips' path was not taken";
  const SceneImageDiff d = SceneImage_Compare(batched, strips, 2);
  EXPECT_LE(d.over, kMaxOff) << d.over << " pixels differ (worst " << d.worst << ")";
}

TEST_F(ParticlesGoldenTest, SteadyFramesWithParticlesTakeNothingFromTheHeap) {
  Fill();
  Picture();
  const u64 before = Mem_GetAllocCount();
  const u32 blocks = Mem_GetLiveBlockCount();
  for (int f = 0; f < 20; ++f) scene.Frame();
  EXPECT_EQ(Mem_GetAllocCount(), before);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
}

// Frames of two textures alternating from far to near: the depth order holds across the
// textures, one draw call per run of a texture, the picture that of the strips.
TEST_F(ParticlesGoldenTest, TextureRunsKeepTheDepthOrder) {
  SpriteFrame frames[2] = {smokeFrame_, sparkFrame_};
  Sprite both{};
  both.frames = frames;
  both.frameCount = 2;
  const u16 steps[2] = {1, 2};  // frames 0 and 1, stored plus one
  const SpriteAnimation animation{2, steps};
  const f32 grey[3] = {120, 120, 120};
  Particle2DDynCubeObjTask* s = Make(&both, kParticlesDrawAlpha, 0.3f * kMetre, 8, grey);
  s->frameInterval = 1 << 20;  // the frames stay as set
  Particles_SetAnimation(s, &animation);
  // Added near to far, overlapping, each a quarter metre further right.
  for (int i = 0; i < 6; ++i) Add(s, {-0.6 + 0.25 * i, 0.1 * i, 2.0 + 0.5 * i}, 0.9f);
  for (int i = 0; i < 6; ++i) s->particles[i]->frame = u16(i % 2);
  QTask_Call(&s->base.qobj.task, QTaskEvent_Run, nullptr);
  Particles_ResetDrawStats();
  const SceneImage batched = Picture();
  EXPECT_EQ(Particles_GetDrawStats()->drawCalls, 2u * 6u) << "six runs a frame";
  RenderMode_SetMethod(D3D_GetRenderMode(), Particles_GetDrawPrimitive(), nullptr);
  Reactivate();
  const SceneImageDiff d = SceneImage_Compare(batched, Picture(), 2);
  EXPECT_LE(d.over, kMaxOff) << d.over << " pixels differ (worst " << d.worst << ")";
}

// An animation naming a frame past the sprite's: the particle is not drawn, and that is told
// once.
TEST_F(ParticlesGoldenTest, AFramePastTheSpritesIsToldOnceAndNotDrawn) {
  ErrorCatcher catcher;
  const u16 steps[1] = {4};  // frame 3 of a sprite of one
  const SpriteAnimation animation{1, steps};
  const f32 grey[3] = {100, 100, 100};
  Particle2DDynCubeObjTask* s = Make(&smoke_, kParticlesDrawAlpha, 0.3f * kMetre, 2, grey);
  Particles_SetAnimation(s, &animation);
  Add(s, {0, 0, 3}, 0.9f);
  Add(s, {0.5, 0, 3}, 0.9f);
  QTask_Call(&s->base.qobj.task, QTaskEvent_Run, nullptr);
  Particles_ResetDrawStats();
  scene.Frame();
  scene.Frame();
  EXPECT_EQ(Particles_GetDrawStats()->quads, 0u);
  EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{"Warning:\n\nParticles: sprite frame 3 out of range"});
}

// More particles in view than the view's sorted list has entries: one entry per system.
TEST_F(ParticlesGoldenTest, ManyMoreParticlesThanSortedEntriesDraw) {
  const f32 grey[3] = {100, 100, 100};
  Particle2DDynCubeObjTask* s = Make(&smoke_, kParticlesDrawAlpha, 0.02f * kMetre, 12000, grey);
  for (int i = 0; i < 12000; ++i) Add(s, {-2.0 + 0.0003 * i, -1.0 + 0.00017 * i, 5.0}, 0.5f);
  QTask_Call(&s->base.qobj.task, QTaskEvent_Run, nullptr);
  Particles_ResetDrawStats();
  scene.Frame();
  EXPECT_EQ(Particles_GetDrawStats()->quads, 12000u);
  EXPECT_EQ(Particles_GetDrawStats()->drawCalls, 1u);
}

}  // namespace
