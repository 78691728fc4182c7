// The sectors a building lists for drawing: through open portals in view, never through a
// closed one or one the camera stands well behind, a doorway leading on, and at most 20.
#include <algorithm>

#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "tests/world/sectors/sector_fixture.h"

namespace {

i32 LevelZero(const RigidDynCubeObj*) { return 0; }
const RigidDynCubeObj* g_hidden = nullptr;
i32 HideOne(const RigidDynCubeObj* s) { return s == g_hidden ? -1 : 0; }

class VisibleTest : public SectorFixture {
 protected:
  void SetUp() override {
    SectorFixture::SetUp();
    const f32 bounds[4] = {0, 0, 640, 480};
    std::copy(bounds, bounds + 4, Viewport_GetActive()->bounds);
  }
  void TearDown() override {
    SectorObject_ClearVisible();
    SectorFixture::TearDown();
  }
  // A camera at eye height looking along +x (forward = +1) or -x.
  static void Camera(f64 x, int forward) {
    TransContext c{};
    const f32 f = (f32)forward;
    // World to camera rows: right, down, forward.
    const f32 r[9] = {0, f, 0, 0, 0, -1, f, 0, 0};
    std::copy(r, r + 9, c.rotation);
    c.position[0] = x;
    c.position[1] = 0;
    c.position[2] = kU;
    c.fov = 1;
    c.xScale = 320;
    c.yScale = 320;
    c.centreX = 320;
    c.centreY = 240;
    c.worldFlag = 1;
    TransContext_SetActive(&c);
  }
  std::vector<Sector*> Collect(SectorObject* b, Sector* start, SectorLODFn lod = LevelZero) {
    const f32 whole[4] = {0, 0, 640, 480};
    SectorObject_CollectVisible(b, start, whole, lod);
    u32 n = 0;
    const VisibleSector* v = SectorObject_GetVisible(&n);
    std::vector<Sector*> out;
    for (u32 i = 0; i < n; ++i) out.push_back(v[i].sector);
    return out;
  }
};

TEST_F(VisibleTest, OpenPortalsInViewLeadOnClosedOnesDoNot) {
  SectorObject* b = Building("house");
  Sector* a = Rooms(b)[0];
  Sector* r = Rooms(b)[1];
  Sector* outside = &b->sector;
  struct Case {
    const char* what;
    f64 x;
    int forward;
    bool doorClosed;
    std::vector<Sector*> expected;
  } cases[] = {
      {"towards B", 0, 1, false, {a, r}},
      {"towards B, door closed", 0, 1, true, {a}},
      {"towards the exterior", 0, -1, false, {a, outside}},
      {"in the doorway, past the plane by less than 0.1 m", kU + 100, -1, false, {a, r, outside}},
      {"well past the door's plane", kU + 1000, -1, false, {a, outside}},
  };
  for (const Case& c : cases) {
    Camera(c.x, c.forward);
    SectorObject_SetPortalOpen(&b->sector.rigid.dyn.qobj.task, 5, c.doorClosed ? 0 : 1);
    EXPECT_EQ(Collect(b, a), c.expected) << c.what;
  }
  // The door's rectangle: its part of the view, inside the whole one.
  SectorObject_SetPortalOpen(&b->sector.rigid.dyn.qobj.task, 5, 1);
  Camera(0, 1);
  Collect(b, a);
  u32 n = 0;
  const VisibleSector* v = SectorObject_GetVisible(&n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(v[0].rect[0], 0);
  EXPECT_EQ(v[0].rect[2], 640);
  // The door spans y in [-0.5, 0.5] m at 1 m: x / z = +-0.5, so 320 +- 160.
  EXPECT_NEAR(v[1].rect[0], 160, 0.5f);
  EXPECT_NEAR(v[1].rect[2], 480, 0.5f);
  // Its height (z in [0, 2] m from an eye at 1 m: 240 +- 320) is clipped to the viewport.
  EXPECT_NEAR(v[1].rect[1], 0, 0.5f);
  EXPECT_NEAR(v[1].rect[3], 480, 0.5f);
  // A sector whose detail level is -1 is not drawn, nor reached.
  g_hidden = &r->rigid;
  EXPECT_EQ(Collect(b, a, HideOne), std::vector<Sector*>{a});
  // Ids above 63 name no portal.
  SectorObject_SetPortalOpen(&b->sector.rigid.dyn.qobj.task, 64, 0);
}

TEST_F(VisibleTest, MoreThanTwentySectorsAreSkippedWithOneWarning) {
  models.push_back(std::make_unique<SectorTestModel>(
      "cell", SectorMeshFile({{-kU, -kU, kU, kU}}, {{kU, true, 5}}, {}, {0, 0, 0, kU})));
  std::vector<MeshAttachment> points(24, MagicPoint("cell", 0, 0, 0));
  models.push_back(std::make_unique<SectorTestModel>("hall", SectorMeshFile({}, {}, points)));
  SectorObject* b = Building("hall");
  ASSERT_EQ(Rooms(b).size(), 24u);
  Camera(0, 1);
  for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Collect(b, Rooms(b)[0]).size(), kSectorVisibleMax);
  ASSERT_EQ(catcher.Warnings().size(), 1u);
  EXPECT_NE(catcher.Warnings()[0].find("visible sectors past 20 not drawn"), std::string::npos);
  catcher.ClearWarnings();
}

}  // namespace
