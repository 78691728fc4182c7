// The world-drawing task under viewports: each view walks the world with its own draw-list
// flags and draw-world flag.
#include "render/qcube.h"
#include "render/screen/terradraw.h"
#include "tests/render/screen/screen_fixture.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

class TerraDrawTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    QCube_Init();
    TerraDraw_Init();
    marker = QTaskType_Define("DrawnObject", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(marker, QTaskEvent_Draw, [](QTask* t, void*) {
      g_log.push_back("drawn " + std::to_string(QTask_As<QObj>(t)->drawParam) + " in view " +
                      std::to_string(ViewportQTask_GetActive()->viewportId));
    });
    world = World_Create(64);
    screen = Screen_Create(nullptr);
  }
  void TearDown() override {
    QTask_Delete(screen);
    World_Destroy(world);  // lets go of its draw lists' members
    for (QTask* t : objects) QTask_Delete(t);
    QTaskType_Undefine(marker);
    TerraDraw_Shutdown();
    QCube_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    ScreenFixture::TearDown();
  }
  // An object on draw list `list` (-1 the main one), its draw parameter list + 1.
  void Member(i32 list) {
    QTask* t = QTask_New(nullptr, marker, nullptr);
    QTask_As<QObj>(t)->drawParam = u32(list + 1);
    World_AddToDrawList(world, QTask_As<DynCubeObj>(t), list);
    objects.push_back(t);
  }
  ViewportQTask* View() {
    ViewportQTask* vp = ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f);
    ViewportQTask_SetDrawWorld(vp, 0);  // the draw lists alone
    TerraDraw_Create(&vp->header, world);
    return vp;
  }
  std::vector<std::string> Drawn() const {
    std::vector<std::string> out;
    for (const std::string& s : g_log)
      if (s.rfind("drawn", 0) == 0) out.push_back(s);
    return out;
  }

  ViewRecord view{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0}, {0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, nullptr, {0, 0}};
  u16 marker = 0;
  World* world = nullptr;
  QTask* screen = nullptr;
  std::vector<QTask*> objects;
};

TEST_F(TerraDrawTest, EachViewDrawsTheListsItsFlagsEnable) {
  Member(-1);
  Member(3);
  ViewportQTask* map = View();
  ViewportQTask* game = View();
  // The map's view leaves the main list out and keeps extra list 3.
  ViewportQTask_SetDrawListEnabled(map, -1, false);
  ViewportQTask_SetDrawListEnabled(game, 3, false);
  Render(screen);
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"drawn 4 in view 0", "drawn 0 in view 1"}));
  // Outside a viewport nothing is drawn.
  g_log.clear();
  QTask* loose = TerraDraw_Create(screen, world);
  Render(screen);
  EXPECT_EQ(Drawn().size(), 2u);
  QTask_Delete(loose);
  (void)game;
}

}  // namespace
