// Point and spot lights in the frame's light lists, their handles and tree filing; lens flares
// taking a directional light's values, flare items, the sky and shadow tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/task.h"
#include "level/level.h"
#include "render/effects/dynlights.h"
#include "render/lights.h"
#include "render/lights_dirlight.h"
#include "tests/render/effects/effects_fixture.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"

namespace {

// Exercises point lights, spot lights, lens flares, the sky task and the shadow task by sending
// them task events and reading back the frame's light lists, draw list 0 and the fields the
// handlers change. The fixture brings up the parameter types and then the effect modules on top of
// the world and viewport it inherits. Lights go through `Light`, which creates, files and places
// them, while other tasks come from `New` alone. Parentless tasks end up in `tasks`, which
// TearDown deletes, so a test that deletes one itself has to call `Forget` first.
class DynLightTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    Dirlight_Init();
    Lensflare_Init();
    SkyTask_Init();
    ShadowTask_Init();
    // The tests compare light ids, indices and counts with absolute values, so the frame's lists
    // have to start empty.
    Light_ResetFrame();
  }
  // Tasks go first, while their types and the world are still there. The modules then stop in the
  // reverse of their start order, and the parameter types outlast them. The base TearDown comes
  // last and also fails the test if a warning was caught.
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    LevelIDs_Clear();
    ShadowTask_Shutdown();
    SkyTask_Shutdown();
    Lensflare_Shutdown();
    Dirlight_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }
  // Only a task without a parent is recorded for TearDown. One created under a parent has to be
  // deleted by the test, directly or with its parent.
  template <typename T>
  T* New(u16 type, QTask* parent = nullptr) {
    QTask* t = QTask_New(parent, type, nullptr);
    if (!parent) tasks.push_back(t);
    return QTask_As<T>(t);
  }
  // Files the light at the origin with radius 1 first, then lets DynLight_Update move it to `at`
  // with its real radius, so every light made here has also been through an update.
  DynLight* Light(u16 type, Vec3d at, Vec3f colour, f32 radius) {
    auto* l = New<DynLight>(type);
    l->colour = colour;
    // Whoever places a light files it; updates move it.
    const Vec3d origin{0, 0, 0};
    DynCubeTree_Insert(world, &l->base, &origin, 1.0f, kDynCubeCategoryObject);
    DynLight_Update(world, l, &at, radius);
    return l;
  }
  // Drops the record without deleting the task. Without this call, TearDown would delete an
  // already deleted task a second time.
  void Forget(QTask* t) { std::erase(tasks, t); }
  // Follows the `next` links of draw list 0 from its head, so the result keeps the list's order.
  std::vector<QTask*> lists0() {
    std::vector<QTask*> out;
    for (DynCubeObj* o = World_GetDrawList(world, 0); o; o = o->next) out.push_back(&o->qobj.task);
    return out;
  }

  std::vector<QTask*> tasks;
};

TEST_F(DynLightTest, DrawAddsTheLightWhileTheWalkIsInsideIt) {
  DynLight* p = Light(Pointlight_GetTypeId(), {100, 200, 300}, {0.5f, 0.25f, 1.0f}, 8192.0f);
  auto* s = QTask_As<SpotlightDynCubeObj>(&Light(Spotlight_GetTypeId(), {-5, 0, 7}, {1, 0, 0}, 4096.0f)->base.qobj.task);
  s->cone = SpotlightCone{{0, 1, 0}, 1.0f};

  // The two kinds are numbered separately: both lights get index 0 within their kind, while the
  // snapshot lists them in the order they were drawn.
  QTask_Call(&p->base.qobj.task, QTaskEvent_Draw, nullptr);
  QTask_Call(&s->light.base.qobj.task, QTaskEvent_Draw, nullptr);
  u32 n = 0;
  const u32* ids = Light_SnapshotLights(&n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[0], kLightIdPoint + 0);
  EXPECT_EQ(ids[1], kLightIdSpot + 0);
  const PointLight* pl = Light_GetPoint(0);
  EXPECT_EQ(pl->position.y, 200.0);
  EXPECT_EQ(pl->colour.y, 0.25f);
  EXPECT_EQ(pl->range, 8192.0f);
  const SpotLight* sl = Light_GetSpot(0);
  EXPECT_EQ(sl->direction.y, 1.0f);
  // The cone value is the full opening angle and the light stores the cosine of half of it: 1.0
  // gives cos(0.5).
  EXPECT_FLOAT_EQ(sl->coneCos, std::cos(0.5f));
  EXPECT_EQ(sl->range, 4096.0f);

  // The ends arrive in the reverse order of the draws, as in a nested walk, and bring both the
  // active count and the add counter back to zero.
  QTask_Call(&s->light.base.qobj.task, QTaskEvent_DrawEnd, nullptr);
  QTask_Call(&p->base.qobj.task, QTaskEvent_DrawEnd, nullptr);
  EXPECT_EQ(Light_GetActiveCount(), 0u);
  EXPECT_EQ(Light_GetAddCounter(), 0u);
}

// Ten handles per kind: the eleventh light of a kind adds nothing and its end of draw takes
// nothing off, while the other kind still has its own ten; a freed handle is taken again.
TEST_F(DynLightTest, EleventhLightOfAKindHasNoHandleAndAddsNoLight) {
  std::vector<DynLight*> points;
  for (u32 i = 0; i < kDynLightHandles + 1; ++i)
    points.push_back(Light(Pointlight_GetTypeId(), {f64(i), 0, 0}, {1, 1, 1}, 100.0f));
  DynLight* spot = Light(Spotlight_GetTypeId(), {0, 0, 0}, {1, 1, 1}, 100.0f);
  EXPECT_EQ(DynLight_GetHandleCount(Pointlight_GetTypeId()), kDynLightHandles);
  EXPECT_EQ(DynLight_GetHandleCount(Spotlight_GetTypeId()), 1u);
  EXPECT_EQ(points.back()->handle, nullptr);
  ASSERT_NE(spot->handle, nullptr);
  EXPECT_EQ(*spot->handle, spot);

  for (DynLight* p : points) QTask_Call(&p->base.qobj.task, QTaskEvent_Draw, nullptr);
  QTask_Call(&spot->base.qobj.task, QTaskEvent_Draw, nullptr);
  // Eleven points and one spot were drawn, but only ten points count, so the total is 10 + 1 = 11.
  EXPECT_EQ(Light_GetActiveCount(), kDynLightHandles + 1);
  EXPECT_EQ(Light_GetPoint(kDynLightHandles - 1)->position.x, f64(kDynLightHandles - 1));
  QTask_Call(&spot->base.qobj.task, QTaskEvent_DrawEnd, nullptr);
  // Going backwards, the first end belongs to the point without a handle. It must not take off the
  // light of the tenth point, which is still active.
  for (auto it = points.rbegin(); it != points.rend(); ++it)
    QTask_Call(&(*it)->base.qobj.task, QTaskEvent_DrawEnd, nullptr);
  EXPECT_EQ(Light_GetActiveCount(), 0u);
  EXPECT_EQ(Light_GetAddCounter(), 0u);

  // DynLight_Remove deletes the task as well, so the fixture has to let go of it beforehand.
  Forget(&points[0]->base.qobj.task);
  DynLight_Remove(world, points[0]);
  EXPECT_EQ(DynLight_GetHandleCount(Pointlight_GetTypeId()), kDynLightHandles - 1);
  DynLight* again = Light(Pointlight_GetTypeId(), {0, 0, 0}, {1, 1, 1}, 1.0f);
  EXPECT_NE(again->handle, nullptr);
}

TEST_F(DynLightTest, UpdateFilesTheLightAndRemoveTakesItOut) {
  DynLight* l = Light(Pointlight_GetTypeId(), {4096, 0, 0}, {1, 1, 1}, 2048.0f);
  ASSERT_NE(l->base.node, nullptr);
  EXPECT_EQ(l->base.qobj.position.x, 4096.0);
  EXPECT_EQ(l->radius, 2048.0f);
  const Vec3d to{0, 8192, 0};
  DynLight_Update(world, l, &to, 512.0f);
  EXPECT_EQ(l->base.qobj.position.y, 8192.0);
  EXPECT_EQ(l->radius, 512.0f);

  // Taken just before the removal, so that a drop of exactly one shows that the task itself was
  // deleted and not merely taken out of the tree.
  const u32 live = QTask_GetLiveCount();
  Forget(&l->base.qobj.task);
  DynLight_Remove(world, l);
  EXPECT_EQ(QTask_GetLiveCount(), live - 1);
  EXPECT_EQ(DynLight_GetHandleCount(Pointlight_GetTypeId()), 0u);
}

TEST_F(DynLightTest, BoundsGiveThePositionRadiusAndName) {
  struct Case {
    u16 type;
    const char* name;
  };
  for (const Case& c : {Case{Pointlight_GetTypeId(), "Pointlight"}, Case{Spotlight_GetTypeId(), "Spotlight"}}) {
    DynLight* l = Light(c.type, {1, 2, 3}, {1, 1, 1}, 77.0f);
    char label[32] = "x";
    QObjBounds b{};
    // The 9 here and the "x" in the label are there to be overwritten; without them, a handler
    // that left these fields alone could pass unnoticed.
    b.words[1] = 9;
    b.label = label;
    QTask_Call(&l->base.qobj.task, QTaskEvent_GetBounds, &b);
    EXPECT_EQ(b.position.z, 3.0);
    EXPECT_EQ(b.radius, 77.0f);
    EXPECT_EQ(b.words[1], 0u);
    EXPECT_EQ(b.orientation.m[0][0], 1.0f);
    EXPECT_EQ(b.orientation.m[0][1], 0.0f);
    EXPECT_STREQ(label, c.name);
    b.label = nullptr;  // no buffer: nothing written
    QTask_Call(&l->base.qobj.task, QTaskEvent_GetBounds, &b);
    EXPECT_EQ(b.radius, 77.0f);
  }
}

TEST_F(DynLightTest, FlareAndSkyTaskSitOnDrawListZeroUntilDeleted) {
  auto* flare = New<Lensflare>(Lensflare_GetTypeId());
  auto* sky = New<SkyTask>(SkyTask_GetTypeId());
  EXPECT_EQ(flare->direction.z, 1.0f);
  EXPECT_EQ(flare->colour.x, 1.0f);
  EXPECT_EQ(flare->dirlightId, -1);
  EXPECT_EQ(sky->world, world);
  // The sky task was created second and stands first, so new entries go in at the head.
  EXPECT_EQ(lists0(), (std::vector<QTask*>{&sky->link.qobj.task, &flare->link.qobj.task}));

  // The draw walk's events reach both and draw nothing.
  PrimitiveRecord* const layer0 = Viewport_GetActive()->layers[0].next;
  PrimitiveRecord* const layer255 = Viewport_GetActive()->layers[255].next;
  for (QTask* t : lists0()) {
    QTask_Call(t, QTaskEvent_Draw, nullptr);
    QTask_Call(t, QTaskEvent_DrawEnd, nullptr);
  }
  EXPECT_EQ(Viewport_GetActive()->layers[0].next, layer0);
  EXPECT_EQ(Viewport_GetActive()->layers[255].next, layer255);

  Forget(&flare->link.qobj.task);
  QTask_Delete(&flare->link.qobj.task);
  EXPECT_EQ(lists0(), (std::vector<QTask*>{&sky->link.qobj.task}));
  Forget(&sky->link.qobj.task);
  QTask_Delete(&sky->link.qobj.task);
  EXPECT_TRUE(lists0().empty());
}

TEST_F(DynLightTest, FlareTakesTheValuesOfItsDirlightOnly) {
  auto* light = New<Dirlight>(Dirlight_GetTypeId());
  light->direction = {0, 1, 0};
  light->colour = {0.5f, 0.5f, 0.25f};
  auto* other = New<QTask>(ShadowTask_GetTypeId());
  Level_SetTaskID(5, &light->task);
  Level_SetTaskID(6, other);

  struct Case {
    i32 id;
    bool underLight;
    bool takes;
  };
  // With id -1 the flare uses its parent if that is a Dirlight. Any other id decides alone: 5
  // names the light, 6 names a ShadowTask, and 99 and 4096 were given to no task. The case {6,
  // true} shows that a wrong id does not fall back to the parent light.
  for (const Case& c : {Case{-1, true, true}, Case{5, false, true}, Case{-1, false, false}, Case{6, false, false},
                        Case{6, true, false}, Case{99, false, false}, Case{4096, false, false}}) {
    SCOPED_TRACE(c.id);
    auto* f = New<Lensflare>(Lensflare_GetTypeId(), c.underLight ? &light->task : nullptr);
    f->dirlightId = c.id;
    QTask_Call(&f->link.qobj.task, ParamEvent_LevelLoaded(), nullptr);
    // A flare that takes nothing keeps its initial direction (0, 0, 1) and white colour, hence y =
    // 0 and blue = 1. One that takes the light's values has y = 1 and blue = 0.25.
    EXPECT_EQ(f->direction.y, c.takes ? 1.0f : 0.0f);
    EXPECT_EQ(f->colour.z, c.takes ? 0.25f : 1.0f);
    // Flares under the light are not in `tasks`, so they are deleted here before the next case.
    if (c.underLight) QTask_Delete(&f->link.qobj.task);
  }
}

// A keyframe's loaded event recomputes its light and then refreshes every flare below the level.
TEST_F(DynLightTest, KeyframeOfADirlightRefreshesTheFlaresBelowTheLevel) {
  Level_Init();
  QTask* level = Level_New(nullptr);
  auto* light = New<Dirlight>(Dirlight_GetTypeId(), level);
  auto* inside = New<Lensflare>(Lensflare_GetTypeId(), &light->task);
  auto* byId = New<Lensflare>(Lensflare_GetTypeId(), level);
  auto* outside = New<Lensflare>(Lensflare_GetTypeId());  // not below the level
  Level_SetTaskID(7, &light->task);
  byId->dirlightId = outside->dirlightId = 7;
  auto* key = New<DirlightKeyframe>(DirlightKeyframe_GetTypeId(), &light->task);
  key->angle2 = 1.5f * 3.14159265f;  // towards +y
  key->colour = {0.25f, 0.5f, 0.75f};
  QTask_Call(&key->task, ParamEvent_LevelLoaded(), nullptr);

  // One flare finds the light through its parent and the other through id 7. `outside` has the
  // same id but is not reached, since the refresh starts from the level.
  for (const Lensflare* f : {inside, byId}) {
    EXPECT_NEAR(f->direction.y, 1.0f, 1e-5f);
    EXPECT_NEAR(f->direction.z, 0.0f, 1e-5f);
    EXPECT_EQ(f->colour.x, 0.25f);
  }
  EXPECT_EQ(outside->direction.z, 1.0f);
  EXPECT_EQ(outside->colour.x, 1.0f);
  // The level was not made through `New`, so TearDown does not know it; it has to go while the
  // level module is still running.
  QTask_Delete(level);
  Level_Shutdown();
}

TEST_F(DynLightTest, FlareItemLimitsItsTextureNumber) {
  // Loading clamps the number to 0 through 9: 12 becomes 9, -4 becomes 0, and values already in
  // range stay as they are.
  for (const auto& [given, kept] : {std::pair{12, 9}, {9, 9}, {3, 3}, {0, 0}, {-4, 0}}) {
    auto* item = New<LensflareItem>(LensflareItem_GetTypeId());
    EXPECT_EQ(item->size, 64.0f);
    item->textureNumber = given;
    QTask_Call(&item->task, ParamEvent_LevelLoaded(), nullptr);
    EXPECT_EQ(item->textureNumber, kept) << given;
    EXPECT_EQ(item->texture, nullptr);
  }
}

TEST_F(DynLightTest, ParameterListsInDeclarationOrder) {
  struct Case {
    u16 type;
    std::vector<i32> types;
  };
  const i32 range = ParamType_FindByName("RangeReal32");
  // A failed lookup gives -1, which would make the comparisons below meaningless, so the test
  // stops here.
  ASSERT_GE(range, 0);
  const i32 r32 = i32(ParamType_GetReal32()), rgb = i32(ParamType_GetRGB()), i32t = i32(ParamType_GetInt32());
  const i32 v3 = i32(ParamType_GetReal32x3()), ang = i32(ParamType_GetAngle());
  for (const Case& c : {Case{Lensflare_GetTypeId(), {v3, rgb, i32t}}, Case{LensflareItem_GetTypeId(), {rgb, range, r32, i32t}},
                        Case{SkyTask_GetTypeId(), {r32, ang}}, Case{ShadowTask_GetTypeId(), {v3, r32}}}) {
    QTask* t = New<QTask>(c.type);
    ParamList* list = Param_GetDeclarations(t);
    ASSERT_NE(list, nullptr) << QTaskType_GetName(c.type);
    // The count has to match before the loop, which indexes `c.types` by the list's own length.
    ASSERT_EQ(list->count, c.types.size()) << QTaskType_GetName(c.type);
    for (u32 i = 0; i < list->count; ++i) EXPECT_EQ(list->entries[i].type, c.types[i]) << QTaskType_GetName(c.type);
  }
}

// Does without the fixture because it has to look at the type tables after the modules stop and
// before the layers below them do.
TEST(DynLightModule, ShutdownUndefinesEverything) {
  EngineLayer3_Init();
  ParamTypes_Init();
  ParamTypes_DefineStandard();
  Lensflare_Init();
  SkyTask_Init();
  ShadowTask_Init();
  EXPECT_TRUE(QTaskType_Exists("PointlightDynCubeObj"));
  ShadowTask_Shutdown();
  SkyTask_Shutdown();
  Lensflare_Shutdown();
  for (const char* name : {"Lensflare", "LensflareItem", "SkyTask", "ShadowTask"}) EXPECT_FALSE(QTaskType_Exists(name));
  // The standard parameter types are still defined at this point, so this one has to be removed by
  // the effect modules' own shutdown.
  EXPECT_EQ(ParamType_FindByName("RangeReal32"), -1);
  ParamTypes_UndefineStandard();
  ParamTypes_Shutdown();
  EngineLayer3_Shutdown();
}

}  // namespace
