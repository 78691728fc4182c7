// The demo mission's track, its cart and the cut in the western hill, played headless in the
// whole program on the test's clock: the track spline's segments carry the rail model, the
// guide drives the cart round its route at the nodes' speed, facing along it, and starts the
// loop again at its end; the terrain cut at load leaves no terrain material inside its cubes
// while the ground just outside keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/task.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "engine_objects/level_objects/leveledit.h"
#include "engine_objects/paths/splineobj.h"
#include "engine_objects/paths/splinepath.h"
#include "game/game.h"
#include "engine_objects/animation/levelcontrol.h"
#include "core/level/loader.h"
#include "level/level.h"
#include "world/spline/splineobjsegment.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// The level's clock, LevelTimer 61: the ticks since the level started, -1 before it runs.
i32 LevelTick() {
  QTask* t = Game_GetTask() ? Level_GetTaskByID(61) : nullptr;
  return t ? QTask_As<LevelTimer>(t)->tickCount : -1;
}

const bool g_pinned = GL_PinDrivers();

constexpr i32 kTrack = 140, kCart = 147, kRoute = 148, kGuide = 149, kHillCut = 150;
constexpr i32 kTicks = 450;  // one loop and some more
constexpr f64 kMetre = 4096.0;
// 8 km/h in world units per tick.
constexpr f64 kStep = 8 * 4096000.0 / (3600 * 30);

struct CartSample {
  Vec3d position;
  Vec3f forward;  // the cart's y axis
  i32 segment;
};

// What the ground answers at one place: the material a metre under the terrain surface.
struct GroundProbe {
  bool surface = false;
  void* material = nullptr;
};

struct Observed {
  std::vector<CartSample> cart;  // one per tick, from tick 1
  i32 lastTick = -1;
  bool quitPosted = false;
  f32 trackLength = 0;
  u32 trackWaypoints = 0, segmentsWithRail = 0;
  u32 routeNodes = 0;
  u32 cuts = 0;
  u8 rebuildAfterLoad = 1;
  Vec3d cutMin{}, cutMax{};
  GroundProbe inside, outside;
  void *material0 = nullptr, *material1 = nullptr;
};

// The material a metre under the terrain surface at (x, y); the surface is found by a trace at
// (traceX, y), which must meet the terrain.
GroundProbe ProbeGround(World* w, f64 traceX, f64 x, f64 y) {
  GroundProbe g;
  const Vec3d start{traceX, y, 100 * kMetre};
  const f64 length = -200 * kMetre;
  TraceResult r{};
  DynCubeTree_TraceVerticalMaterial(w, &r, &start, 1, &length, 255, nullptr, kTraceMaskTerrain);
  if (!r.hit) return g;
  g.surface = true;
  const Vec3d below{x, y, r.hitPoint.z - kMetre};
  DynCubeTree_QueryPoints(w, &g.material, &below, 1, 12, nullptr, kTraceMaskAll);
  return g;
}

void LookAtTheLevel(Observed* o) {
  World* w = World_GetCurrent();
  o->trackLength = SplineObj_GetTotalLength(kTrack);
  o->trackWaypoints = SplineObj_GetWaypointCount(kTrack);
  for (QTask* t = QTask_FirstChild(Level_GetTaskByID(kTrack)); t; t = QTask_NextSibling(t)) {
    const SplineObjWaypoint* p = QTask_As<SplineObjWaypoint>(t);
    if (p->segment && p->segment->rigid.model) ++o->segmentsWithRail;
  }
  if (QTask* route = Level_GetTaskByID(kRoute)) o->routeNodes = u32(QTask_As<SplinePathDynCubeObj>(route)->nodeCount);
  if (QTask* area = Level_GetTaskByID(kHillCut)) {
    const DiscardTerrainArea* a = QTask_As<DiscardTerrainArea>(area);
    o->rebuildAfterLoad = a->rebuild;
    o->cutMin = a->cubeMin;
    o->cutMax = a->cubeMax;
    for (QTask* c = QTask_FirstChild(area); c; c = QTask_NextSibling(c)) o->cuts += c->type == DiscardTerrain_GetTypeId();
  }
  // Half a metre either side of the area's west face, on the hill's flank, both under the
  // ground that the trace just outside meets.
  const f64 y = 30 * kMetre, outside = o->cutMin.x - 0.5 * kMetre;
  o->inside = ProbeGround(w, outside, o->cutMin.x + 0.5 * kMetre, y);
  o->outside = ProbeGround(w, outside, outside, y);
  o->material0 = World_GetMaterial(w, 0);
  o->material1 = World_GetMaterial(w, 1);
}

// Looks at the running level at every clock read, once per tick of its flow.
void Watch(Observed* o, u32 read) {
  g_drivenActions[read + 1] = [o, read] { Watch(o, read + 1); };
  if (o->quitPosted) return;
  const i32 tick = LevelTick();
  if (tick == o->lastTick || tick < 1) return;
  o->lastTick = tick;
  QTask* cart = Level_GetTaskByID(kCart);
  QTask* guide = Level_GetTaskByID(kGuide);
  if (!cart || !guide) return;
  const EditRigidObj* c = QTask_As<EditRigidObj>(cart);
  const Mat3& m = c->rigid.orientation;
  o->cart.push_back({c->rigid.dyn.qobj.position, {m.m[0][1], m.m[1][1], m.m[2][1]},
                     QTask_As<SplinePathGuideQTask>(guide)->segment});
  if (o->cart.size() == 1) LookAtTheLevel(o);
  if (tick >= kTicks) {
    o->quitPosted = true;
    Flow_PostEvent(FLOW_EVENT_QUIT);
  }
}

f64 Distance(const Vec3d& a, const Vec3d& b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

class DemoPathsTest : public DrivenProgramTest {
 protected:
  DemoPathsTest() : DrivenProgramTest("tolvar-demo-paths") {}
};

TEST_F(DemoPathsTest, TheCartGoesRoundTheTrackAndTheHillCutHasNoTerrainMaterial) {
  Observed o;
  g_drivenActions[50] = [&o] { Watch(&o, 50); };  // the flow exists by then
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  ASSERT_TRUE(o.quitPosted) << "the flow counted to " << o.lastTick;
  EXPECT_EQ(err, "") << "no warning, no leak report";

  // The track: six waypoints, the five segments after the first each bending the rail.
  EXPECT_EQ(o.trackWaypoints, 6u);
  EXPECT_EQ(o.segmentsWithRail, 5u);
  EXPECT_GT(o.trackLength, 25 * kMetre);
  EXPECT_EQ(o.routeNodes, 6u);

  // The cart moves at the nodes' speed, on the rails' height, inside the loop's box, facing
  // where it goes; it passes every node and, back at the start, goes round again.
  const std::vector<Vec3d> nodes = {{24576, 32768, 573}, {40960, 36864, 573}, {45056, 57344, 573},
                                    {36864, 77824, 573}, {20480, 69632, 573}};
  std::vector<f64> nearest(nodes.size(), 1e30);
  u32 wraps = 0;
  ASSERT_GE(o.cart.size(), size_t(kTicks - 30));
  for (size_t i = 1; i < o.cart.size(); ++i) {
    const CartSample& a = o.cart[i - 1];
    const CartSample& b = o.cart[i];
    SCOPED_TRACE(testing::Message() << "tick " << i + 1);
    EXPECT_NEAR(b.position.z, 573, 1);
    EXPECT_GT(b.position.x, 18000);
    EXPECT_LT(b.position.x, 48000);
    EXPECT_GT(b.position.y, 30000);
    EXPECT_LT(b.position.y, 80000);
    if (b.segment < a.segment) {
      ++wraps;
      continue;  // the loop starts again on the first node
    }
    const f64 step = Distance(a.position, b.position);
    EXPECT_GT(step, 0.8 * kStep);
    EXPECT_LT(step, 1.2 * kStep);  // the guide steps the curve parameter by a local rate
    const Vec3d d = b.position - a.position;
    const f64 along = (d.x * b.forward.x + d.y * b.forward.y + d.z * b.forward.z) / step;
    EXPECT_GT(along, 0.9) << "the cart faces along its route";
    for (size_t n = 0; n < nodes.size(); ++n) nearest[n] = std::min(nearest[n], Distance(b.position, nodes[n]));
  }
  for (size_t n = 0; n < nodes.size(); ++n) EXPECT_LT(nearest[n], kStep) << "node " << n;
  EXPECT_EQ(wraps, 1u) << "one loop finished and the next begun in " << kTicks << " ticks";

  // The hill cut: rebuilt at load into cubes that leave the terrain out, so a point a metre
  // under the ground inside answers the world's first material, while under the ground
  // outside the terrain answers that the point is inside it.
  EXPECT_EQ(o.rebuildAfterLoad, 0);
  EXPECT_GT(o.cuts, 0u);
  ASSERT_NE(o.material0, o.material1);
  ASSERT_TRUE(o.outside.surface);
  EXPECT_EQ(o.outside.material, o.material1) << "the terrain keeps its material outside the area";
  EXPECT_EQ(o.inside.material, o.material0) << "no terrain material inside the area";
}

}  // namespace
