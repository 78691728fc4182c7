// Particle systems: lifetimes, delays, animation frames, removal, re-filing, traced hits and
// the quads they draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/memory.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/transcontext.h"
#include "render/effects/particles.h"
#include "tests/support/fatal.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

struct Quad {
  QVertexStrip strip;
  std::vector<QVertex> v;
};
std::vector<Quad> g_quads;
u32 CaptureStrip(void* a) {
  auto* s = static_cast<QVertexStrip*>(a);
  g_quads.push_back({*s, std::vector<QVertex>(s->vertices, s->vertices + s->count)});
  return 0;
}

std::vector<ParticleHit> g_hits;
void RecordHit(const ParticleHit* hit) { g_hits.push_back(*hit); }

// A wall that every traced segment whose end has an odd x hits.
struct Wall {
  DynCubeObj base;
};
void WallTrace(QTask* task, void* param) {
  auto* q = static_cast<TraceQuery*>(param);
  for (i32 i = 0; i < q->count; ++i)
    if (i64(q->ends[i].x) % 2 != 0) {
      q->results[i].hit = 1;
      q->results[i].task = task;
      q->results[i].hitPoint = q->ends[i];
    }
}

class ParticlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_quads.clear();
    g_hits.clear();
    RenderMode_Init();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    QVertex_Init();
    mode = RenderMode_Create("Capture");
    RenderMode_SetMethod(mode, QVertex_RegisterStripMethod, CaptureStrip);
    RenderMode_Activate(mode);
    Particle2D_Init();
    // The systems' parent: a bare task record, so that TearDown deletes what is left.
    List_Init(&parent.children);
    parent.type = QTask_GetBaseType();
    world = World_Create(256);
    // Camera space = world space: looking along +z; 100 pixels per unit of x / z.
    TransContext c{};
    c.rotation[0] = c.rotation[4] = c.rotation[8] = 1.0f;
    c.fov = c.fovY = 1.0f;
    c.xScale = c.yScale = 100.0f;
    c.centreX = 320;
    c.centreY = 240;
    c.worldFlag = 1;
    TransContext_SetActive(&c);
    // Four frames; the sequence shows 2, 0, 3, 1.
    frames.resize(5);
    sprite.frames = frames.data();
    sprite.frameCount = 4;
    blocks = Mem_GetLiveBlockCount();
  }
  void TearDown() override {
    QTask_DeleteChildren(&root());
    World_Destroy(world);
    Particle2D_Shutdown();
    RenderMode_Deactivate();
    RenderMode_Free(mode);
    QVertex_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    EXPECT_EQ(QTask_GetLiveCount(), 0u);
    EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
  }

  QTask& root() { return parent; }

  Particle2DDynCubeObjTask* Make(i32 capacity, ParticleHitFn hit = nullptr, f32 growth = 0, u32 flags = 0,
                                 f32 lightFactor = 0) {
    const f32 gravity[3] = {0, 0, 0}, colour[3] = {100, 50, 20}, size[2] = {40, 20};
    return Particles_Create(&parent, world, &sprite, gravity, colour, size, 1e6f, flags, 2, growth, lightFactor,
                            capacity, hit);
  }
  static void Add(Particle2DDynCubeObjTask* s, Vec3d at, i32 lifetime, i16 delay = 0, f32 spin = 0, f32 angle = 0) {
    const f32 v[3] = {0, 0, 0};
    Particles_Add(s, at, v, 1.0f, spin, angle, 1.0f, delay, lifetime);
  }
  static void Tick(Particle2DDynCubeObjTask* s) { QTask_Call(&s->base.qobj.task, QTaskEvent_Run, nullptr); }
  static void Draw(Particle2DDynCubeObjTask* s) { QTask_Call(&s->base.qobj.task, QTaskEvent_Draw, nullptr); }
  static std::vector<f64> LiveX(const Particle2DDynCubeObjTask* s) {
    std::vector<f64> xs;
    for (i32 i = 0; i < s->count; ++i) xs.push_back(s->particles[i]->position.x);
    return xs;
  }

  ErrorCatcher catcher;
  i32 mode = -1;
  World* world = nullptr;
  QTask parent{};
  std::vector<SpriteFrame> frames;
  Sprite sprite{};
  u32 blocks = 0;
};

TEST_F(ParticlesTest, LifetimeAndDelayDecideTheTickOfDeath) {
  struct Case {
    i32 lifetime;
    i16 delay;
    int dies;  // the tick after which the particle is gone
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {4, 0, 4}, {2, 3, 5}, {0, 10, 11}};
  for (const Case& c : cases) {
    Particle2DDynCubeObjTask* s = Make(1);
    Particles_SetAutoDelete(s, 0);
    Add(s, {0, 0, 0}, c.lifetime, c.delay);
    int tick = 0;
    while (s->count > 0 && tick < 100) {
      Tick(s);
      ++tick;
      if (tick <= c.delay && s->count > 0) {
        EXPECT_EQ(s->particles[0]->intensity, 1.0f) << "delay " << c.delay;
      }
    }
    EXPECT_EQ(tick, c.dies) << "lifetime " << c.lifetime << " delay " << c.delay;
    QTask_Delete(&s->base.qobj.task);
  }
}

TEST_F(ParticlesTest, AnimationStepsThroughTheSequenceAndHoldsTheLast) {
  static const u16 kSequence[] = {3, 1, 4, 2};  // frames 2, 0, 3, 1, stored plus one
  static const SpriteAnimation kAnimation{4, kSequence};
  Particle2DDynCubeObjTask* s = Make(2);
  Particles_SetAnimation(s, &kAnimation);
  Add(s, {0, 0, 10000}, 1000);
  std::vector<int> seen{s->particles[0]->frame};
  for (int t = 0; t < 8; ++t) {
    Tick(s);
    seen.push_back(s->particles[0]->frame);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 3}));
  Draw(s);
  ASSERT_EQ(g_quads.size(), 1u);
  // Step 3 of the sequence names frame 1, whose uv the quad carries.
  frames[1].leftU = 0.5f;
  g_quads.clear();
  Draw(s);
  EXPECT_EQ(g_quads.at(0).v[0].u, 0.5f);

  Particle2DDynCubeObjTask* plain = Make(1);
  Add(plain, {0, 0, 0}, 1000);
  for (int t = 0; t < 5; ++t) Tick(plain);
  EXPECT_EQ(plain->particles[0]->frame, 0);
}

TEST_F(ParticlesTest, ParticlesDyingTogetherLeaveExactlyTheSurvivors) {
  Particle2DDynCubeObjTask* s = Make(6);
  const i32 lifetimes[] = {1, 9, 1, 1, 9, 1};  // the first, a middle run and the last die
  for (int i = 0; i < 6; ++i) Add(s, {f64(i * 10), 0, 0}, lifetimes[i]);
  Tick(s);
  std::vector<f64> live = LiveX(s);
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<f64>{10, 40}));
  // Every record stays owned once: the dead ones went behind the live ones.
  std::vector<Particle*> all(s->particles, s->particles + 6);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
}

TEST_F(ParticlesTest, SeveralHitsInOneTickRemoveExactlyTheHitParticles) {
  const u16 wallType = QTaskType_Define("Wall", sizeof(Wall), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(wallType, QTaskEvent_TraceBatch, WallTrace);
  QTask* wall = QTask_New(nullptr, wallType, nullptr);
  const Vec3d centre{0, 0, 0};
  DynCubeTree_Insert(world, DynCubeObj_Of(wall), &centre, 1e6f, kDynCubeCategoryObject);

  Particle2DDynCubeObjTask* s = Make(8, RecordHit);
  // x of each particle after its first move: odd ones are hit. Hits at both ends and in a row.
  const f64 xs[] = {1, 2, 3, 5, 6, 8, 9, 11};
  for (f64 x : xs) {
    const f32 v[3] = {1, 0, 0};
    Particles_Add(s, {x - 1, 0, 0}, v, 1.0f, 0, 0, 1.0f, 0, 1000);
  }
  for (i32 i = 0; i < s->count; ++i) s->particles[i]->traceCountdown = 0;
  Tick(s);
  std::vector<f64> live = LiveX(s);
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<f64>{2, 6, 8}));
  ASSERT_EQ(g_hits.size(), 5u);
  std::vector<f64> hitEnds;
  for (const ParticleHit& h : g_hits) {
    EXPECT_EQ(h.start.x + 1, h.end.x);  // from the previous position to the new one
    EXPECT_EQ(h.result->task, wall);
    hitEnds.push_back(h.end.x);
  }
  std::sort(hitEnds.begin(), hitEnds.end());
  EXPECT_EQ(hitEnds, (std::vector<f64>{1, 3, 5, 9, 11}));
  // The survivors wait 15 ticks for their next trace and start it where they are now.
  for (i32 i = 0; i < s->count; ++i) {
    EXPECT_EQ(s->particles[i]->traceCountdown, 15);
    EXPECT_EQ(s->particles[i]->previous.x, s->particles[i]->position.x);
  }
  QTask_Delete(wall);
  QTaskType_Undefine(wallType);
}

TEST_F(ParticlesTest, NewParticlesSpreadTheirTracesOverSixteenTicks) {
  Particle2DDynCubeObjTask* s = Make(20);
  for (int i = 0; i < 20; ++i) Add(s, {0, 0, 0}, 100);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s->particles[i]->traceCountdown, i % 16) << i;
}

TEST_F(ParticlesTest, AFullSystemIgnoresFurtherParticles) {
  Particle2DDynCubeObjTask* s = Make(2);
  for (int i = 0; i < 5; ++i) Add(s, {f64(i), 0, 0}, 100);
  EXPECT_EQ(s->count, 2);
  EXPECT_EQ(LiveX(s), (std::vector<f64>{0, 1}));
  Particle2DDynCubeObjTask* none = Make(-3);
  Add(none, {0, 0, 0}, 100);
  EXPECT_EQ(none->count, 0);
}

TEST_F(ParticlesTest, AutoDeleteRemovesAnEmptySystemAtItsNextTick) {
  Particle2DDynCubeObjTask* kept = Make(1);
  Particles_SetAutoDelete(kept, 0);
  Make(1);
  ASSERT_EQ(QTask_ChildCount(&parent), 2u);
  QTask_CallChildren(&parent, QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTask_ChildCount(&parent), 1u);
  EXPECT_EQ(QTask_FirstChild(&parent), &kept->base.qobj.task);
  QTask_Delete(&kept->base.qobj.task);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);  // the six blocks went with the systems
}

TEST_F(ParticlesTest, TheBoundingSphereFollowsTheParticles) {
  Particle2DDynCubeObjTask* s = Make(4);
  Add(s, {40960, 0, 0}, 100);
  Tick(s);
  EXPECT_EQ(s->base.qobj.position.x, 40960.0);
  EXPECT_EQ(s->base.qobj.radius, 1.0f);  // a point
  Add(s, {40960 + 20000, 8000, 0}, 100);
  Tick(s);
  EXPECT_EQ(s->base.qobj.position.x, 40960.0 + 10000);
  EXPECT_EQ(s->base.qobj.position.y, 4000.0);
  EXPECT_FLOAT_EQ(s->base.qobj.radius, f32(std::sqrt(20000.0 * 20000 + 8000.0 * 8000) / 2 + 8192));
  // Shrinking by less than 3 m on every side keeps the filing; by more moves it.
  s->particles[1]->position = {40960 + 19000, 7000, 0};
  Tick(s);
  EXPECT_EQ(s->base.qobj.position.x, 40960.0 + 10000);
  s->particles[1]->position = {40960 + 100, 0, 0};
  Tick(s);
  EXPECT_EQ(s->base.qobj.position.x, 40960.0 + 50);
}

TEST_F(ParticlesTest, DrawnQuadsFaceTheCameraAtTheirDepth) {
  Particle2DDynCubeObjTask* s = Make(8);
  Add(s, {0, 0, 4096}, 2);                       // 1 m ahead
  Add(s, {0, 0, 0.4 * 4096}, 100);               // 0.4 m ahead: too near
  Add(s, {0, 0, -4096}, 100);                    // behind
  Add(s, {1000, 0, 8192}, 100, 0, 0.5f, f32(kMathHalfPi));  // spinning, turned a quarter
  Add(s, {0, 0, 2e6}, 100);                      // beyond the draw distance
  Tick(s);  // the first fades to 0.5
  Draw(s);
  ASSERT_EQ(g_quads.size(), 2u);
  const Quad& a = g_quads[0];
  EXPECT_EQ(a.strip.flags, kParticlesSpriteFlag | kParticlesQuadFlag);
  EXPECT_EQ(a.strip.layer, 0);
  ASSERT_EQ(a.v.size(), 4u);
  // Half sizes 40 x 20 units at depth 4096: 100 x 40 / 4096 pixels.
  const f32 hw = 100.0f * 40 / 4096, hh = 0.5f;  // 100 x 20 / 4096 is below the half-pixel floor
  EXPECT_FLOAT_EQ(a.v[0].x, 320 - hw);
  EXPECT_FLOAT_EQ(a.v[0].y, 240 - hh);
  EXPECT_FLOAT_EQ(a.v[3].x, 320 + hw);
  EXPECT_FLOAT_EQ(a.v[3].y, 240 + hh);
  EXPECT_FLOAT_EQ(a.v[0].z, 4096);
  EXPECT_FLOAT_EQ(a.v[0].alpha, 1.0f);
  EXPECT_FLOAT_EQ(a.v[0].red, 100 * 0.5f / 128);  // colour x intensity
  // The turned quad: its corners turn by the particle's angle (a quarter plus one tick's spin).
  const Quad& b = g_quads[1];
  const f32 cx = 320 + 100.0f * 1000 / 8192, w = 0.5f, h = 0.5f;  // both at the floor
  const f32 turn = f32(kMathHalfPi) + 0.5f;
  EXPECT_NEAR(b.v[0].x, cx - w * std::cos(turn) + h * std::sin(turn), 1e-4);
  EXPECT_NEAR(b.v[0].y, 240 - w * std::sin(turn) - h * std::cos(turn), 1e-4);
}

TEST_F(ParticlesTest, AlphaModeFadesByAlphaWithTheLitColour) {
  Particle2DDynCubeObjTask* s = Make(1, nullptr, 0, kParticlesDrawAlpha, 0.0f);
  Add(s, {0, 0, 8192}, 4);
  Tick(s);
  Draw(s);
  ASSERT_EQ(g_quads.size(), 1u);
  EXPECT_FLOAT_EQ(g_quads[0].v[0].alpha, 0.75f);
  EXPECT_FLOAT_EQ(g_quads[0].v[0].red, 100.0f / 128);
  EXPECT_FLOAT_EQ(g_quads[0].v[0].blue, 20.0f / 128);
  // Lit: no lights and no ambient leave the own colour, scaled so its largest part is 127.
  s->lightFactor = 1.0f;
  g_quads.clear();
  Draw(s);
  EXPECT_FLOAT_EQ(g_quads.at(0).v[0].red, 127.0f / 128);
  EXPECT_FLOAT_EQ(g_quads.at(0).v[0].green, 127.0f * 50 / 100 / 128);
}

TEST_F(ParticlesTest, GrowthScalesTheDrawnSizeWithAFloorOfHalfAPixel) {
  Particle2DDynCubeObjTask* s = Make(2, nullptr, 1.0f);
  Add(s, {0, 0, 4096}, 100);
  Tick(s);  // size factor 2
  Draw(s);
  const f32 hw = 2 * 100.0f * 40 / 4096;
  EXPECT_FLOAT_EQ(g_quads.at(0).v[3].x - g_quads.at(0).v[0].x, 2 * hw);
  s->particles[0]->position.z = 1e5;
  s->size[0] = 0.01f;
  g_quads.clear();
  Draw(s);
  EXPECT_FLOAT_EQ(g_quads.at(0).v[3].x - g_quads.at(0).v[0].x, 1.0f);
}

TEST_F(ParticlesTest, ConeEmissionStaysInsideTheCone) {
  Particle2DDynCubeObjTask* s = Make(200);
  const f32 dir[3] = {0, 3, 4};  // not normalised
  const f32 cone = 0.5f;
  for (int i = 0; i < 100; ++i) Particles_EmitCone(s, {0, 0, 0}, dir, cone, 10, 20, 1, 0, 0, 1, 0, 100);
  ASSERT_EQ(s->count, 100);
  f32 widest = 0;
  for (i32 i = 0; i < s->count; ++i) {
    const Vec3f v = s->particles[i]->velocity;
    const f32 speed = Vec3f_Length(v);
    EXPECT_GE(speed, 10.0f - 1e-3f);
    EXPECT_LE(speed, 20.0f + 1e-3f);
    const f32 angle = std::acos(std::fmin(1.0f, (v.y * 0.6f + v.z * 0.8f) / speed));
    EXPECT_LE(angle, cone * 0.5f + 1e-3f);
    widest = std::fmax(widest, angle);
  }
  EXPECT_GT(widest, cone * 0.3f);  // the cone is used, not just its axis
  const f32 zero[3] = {0, 0, 0};
  Particles_EmitCone(s, {0, 0, 0}, zero, cone, 10, 20, 1, 0, 0, 1, 0, 100);
  EXPECT_TRUE(Vec3f_IsZero(s->particles[100]->velocity));
}

TEST_F(ParticlesTest, SteadyTicksAndDrawsAllocateNothing) {
  Particle2DDynCubeObjTask* s = Make(64, RecordHit, 0.001f, kParticlesDrawAlpha, 1.0f);
  const f32 gravity[3] = {0, 0, -1};
  s->gravity = {gravity[0], gravity[1], gravity[2]};
  for (int i = 0; i < 64; ++i) Add(s, {f64(i * 100), 0, 8192}, 1000, 0, 0.1f);
  Tick(s);
  Draw(s);
  const u64 before = Mem_GetAllocCount();
  for (int t = 0; t < 40; ++t) {
    Tick(s);
    Draw(s);
    Particles_Translate(s, {1, 0, 0});
  }
  EXPECT_EQ(Mem_GetAllocCount(), before);
  EXPECT_EQ(s->count, 64);
}

}  // namespace
