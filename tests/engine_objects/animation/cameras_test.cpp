// The cameras as a level file places them: FreeCamera showing its placement in a view, and
// EditCamera's level-load fixes and its look-at and attach computations against markers that
// answer the bounds query.
#include "engine_objects/animation/cameras.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "level/level.h"
#include "platform/localfile.h"
#include "tests/support/fatal.h"
#include "world/qobj.h"

namespace {

constexpr f64 kMetre = 4096.0;

// A level object that answers the bounds query with its placement.
struct Marker {
  QTask header;
  Vec3d position;
  Mat3 orientation;
};
u16 g_markerType = kQTaskTypeUndefined;
ParamList* g_markerParams = nullptr;

void MarkerBounds(QTask* task, void* param) {
  auto* b = static_cast<QObjBounds*>(param);
  b->position = QTask_As<Marker>(task)->position;
  b->orientation = QTask_As<Marker>(task)->orientation;
}
void MarkerParams(QTask*, void* out) { *static_cast<ParamList**>(out) = g_markerParams; }

class CamerasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvar-cameras-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    Mem_Init();
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    Level_Init();
    EnumParamTypes_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    EditorRigidObj_Init();
    FreeCamera_Init();
    CamTask_Init();
    AnimCam_Init();
    EditCamera_Init();
    for (int i = 0; i < 5; ++i) {
      static const char* const names[] = {"CAMERAFILTER_TYPE_NONE", "CAMERAFILTER_TYPE_LINE", "CAMERAFILTER_TYPE_BAND",
                                          "CAMERAFILTER_TYPE_BAND_UPDATE", "CAMERAFILTER_TYPE_HANDICAM"};
      Script_RegisterIntConstant(names[i], i);
    }
    g_markerType = QTaskType_Define("Marker", sizeof(Marker), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(g_markerType, QTaskEvent_GetBounds, MarkerBounds);
    QTaskType_SetHandler(g_markerType, ParamEvent_GetDeclarations(), MarkerParams);
    Marker m{};
    g_markerParams = ParamList_Create(2);
    Param_Declare(g_markerParams, &m, &m.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
    Param_Declare(g_markerParams, &m, &m.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
    level_ = Level_New(nullptr);
    QObj_ResetView(&view_);
    Cameras_SetDefaultView(&view_);
  }

  void TearDown() override {
    if (level_) QTask_Delete(level_);
    ParamList_Free(g_markerParams);
    QTaskType_Undefine(g_markerType);
    for (const char* n : {"CAMERAFILTER_TYPE_NONE", "CAMERAFILTER_TYPE_LINE", "CAMERAFILTER_TYPE_BAND",
                          "CAMERAFILTER_TYPE_BAND_UPDATE", "CAMERAFILTER_TYPE_HANDICAM"})
      Script_UnregisterSymbol(n);
    EditCamera_Shutdown();
    AnimCam_Shutdown();
    CamTask_Shutdown();
    FreeCamera_Shutdown();
    EditorRigidObj_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    EnumParamTypes_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    Mem_Shutdown();
    EXPECT_EQ(catcher_.Warnings(), std::vector<std::string>{});
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // Each level in a file of its own: a compiled copy of an older one would be taken instead.
  void Load(const std::string& text) {
    const std::string name = "level" + std::to_string(++levels_) + ".qsc";
    std::ofstream(name) << text;
    Level_Load(("LOCAL:" + name).c_str(), 30);
  }
  EditCamera* Camera(i32 id) { return QTask_As<EditCamera>(Level_GetTaskByID(id)); }
  Marker* MarkerOf(i32 id) { return QTask_As<Marker>(Level_GetTaskByID(id)); }

  ErrorCatcher catcher_;
  std::string dir_;
  std::filesystem::path old_;
  QTask* level_ = nullptr;
  int levels_ = 0;
  ViewRecord view_{};
};

// An EditCamera call: position, angles, lens, duration, attach id, keep attached, target id,
// keep looking, move, view extra, filter, third value, colour, shake.
std::string EditCameraCall(int id, const std::string& lens, int attach, int target, const char* filter = "CAMERAFILTER_TYPE_BAND") {
  return "Task_New(" + std::to_string(id) + ", \"EditCamera\", \"cam\", 8192, 0, 4096, 0, 0, 0, " + lens +
         ", 2, " + std::to_string(attach) + ", 1, " + std::to_string(target) + ", 1, 1, -1, \"" + filter +
         "\", 0.5, 1, 0, 0, 0.25)";
}

TEST_F(CamerasTest, FreeCameraShowsItsPlacementWhileActiveAndYieldsToHigherPriorities) {
  Load("Task_New(4, \"CameraBase\", \"cameras\",\n"
       "  Task_New(30, \"FreeCamera\", \"on\", 0, -8192, 5734.4, -1.5707964, 0, 0, 0.75, 1),\n"
       "  Task_New(31, \"FreeCamera\", \"off\", 99, 99, 99, 0, 0, 0, 1, 0));\n");
  QTask_Call(level_, QTaskEvent_Run, nullptr);
  EXPECT_EQ(view_.priority, kFreeCameraPriority);
  EXPECT_EQ(view_.position.x, 0.0);
  EXPECT_EQ(view_.position.y, -8192.0);
  EXPECT_NEAR(view_.position.z, 5734.4, 1e-3);
  EXPECT_EQ(view_.lensA, 0.75f);
  EXPECT_EQ(view_.submissions, 1u) << "the inactive camera submits nothing";
  // A quarter turn about x: the view looks along +y with the screen's down along -z.
  EXPECT_NEAR(view_.orientation.m[1][2], 1.0f, 1e-6);
  EXPECT_NEAR(view_.orientation.m[2][1], -1.0f, 1e-6);

  // A camera of higher priority in the same frame keeps the view.
  const Vec3d other{1, 2, 3};
  Mat3 id;
  Mat3_Identity(id);
  ViewRecord fresh{};
  QObj_ResetView(&fresh);
  QObj_SubmitView(&fresh, &other, &id, 1.0f, 1.0f, 300.0f, 0, nullptr, 0, 0);
  QTask_As<FreeCamera>(Level_GetTaskByID(30))->view = &fresh;
  QTask_Call(level_, QTaskEvent_Run, nullptr);
  EXPECT_EQ(fresh.position.x, 1.0);
  EXPECT_EQ(fresh.priority, 300.0f);

  // Without a view the camera has nowhere to submit, and does not try.
  QTask_As<FreeCamera>(Level_GetTaskByID(30))->view = nullptr;
  QTask_Call(level_, QTaskEvent_Run, nullptr);
}

TEST_F(CamerasTest, EditCameraLevelLoadFixesLensTargetAttachAndFilter) {
  const struct {
    const char* lens;
    int attach, target;
    f32 wantLens;
    int wantAttach, wantTarget;
  } cases[] = {
      {"1", 20, 21, 1.0f, 20, 21},     // both objects exist and answer
      {"0", -1, 10, 0.001f, -1, -1},   // its own id as target; lens held at its least
      {"7", 55, 56, 3.0f, -1, 56},     // no such attach object: dropped; a target is kept as given
  };
  for (const auto& c : cases) {
    Level_Unload();
    Load("Task_New(1, \"Static\", \"static\",\n"
         "  Task_New(20, \"Marker\", \"a\", 40960, 0, 0, 0, 0, 0),\n"
         "  Task_New(21, \"Marker\", \"b\", 0, 40960, 0, 0, 0, 0),\n  " +
         EditCameraCall(10, c.lens, c.attach, c.target) + ");\n");
    EditCamera* cam = Camera(10);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->lens, c.wantLens) << c.lens;
    EXPECT_EQ(cam->attachId, c.wantAttach) << c.lens;
    EXPECT_EQ(cam->targetId, c.wantTarget) << c.lens;
    EXPECT_EQ(cam->filterType, 2) << "the band filter's constant";
    EXPECT_EQ(cam->duration, 2.0f);
    EXPECT_EQ(cam->shake, 0.25f);
    if (c.wantAttach == 20) {
      EXPECT_EQ(cam->referencePosition.x, 40960.0);
    }
  }
}

TEST_F(CamerasTest, AnAttachedCameraMovesAndTurnsWithItsObject) {
  Load("Task_New(1, \"Static\", \"static\",\n"
       "  Task_New(20, \"Marker\", \"car\", 40960, 0, 0, 0, 0, 0),\n  " +
       EditCameraCall(10, "1", 20, -1) + ");\n");
  EditCamera* cam = Camera(10);
  Marker* car = MarkerOf(20);
  Vec3d pos = cam->position;
  Mat3 o;
  Mat3_Identity(o);
  // Ten metres along x: the camera comes along by the same ten metres.
  car->position.x += 10 * kMetre;
  EditCamera_Attach(&pos, &o, &cam->referencePosition, &cam->referenceOrientation, 20);
  EXPECT_DOUBLE_EQ(pos.x, 8192.0 + 10 * kMetre);
  EXPECT_DOUBLE_EQ(pos.y, 0.0);
  EXPECT_DOUBLE_EQ(pos.z, 4096.0);
  // A quarter turn of the object about z swings the camera round it and turns it the same way.
  pos = cam->position;
  Mat3_Identity(o);
  car->position.x = 40960;
  Mat3_RotationZ(car->orientation, f32(M_PI / 2));
  EditCamera_Attach(&pos, &o, &cam->referencePosition, &cam->referenceOrientation, 20);
  EXPECT_NEAR(pos.x, 40960.0, 1e-2);
  EXPECT_NEAR(pos.y, 8192.0 - 40960.0, 1e-2);
  EXPECT_NEAR(o.m[1][0], 1.0f, 1e-6);
  // An id without an object leaves both as they are.
  const Vec3d kept = pos;
  EditCamera_Attach(&pos, &o, &cam->referencePosition, &cam->referenceOrientation, 77);
  EXPECT_EQ(pos.x, kept.x);
}

TEST_F(CamerasTest, LookAtPointsTheViewAtTheTarget) {
  Load("Task_New(1, \"Static\", \"static\",\n"
       "  Task_New(20, \"Marker\", \"ahead\", 0, 40960, 0, 0, 0, 0),\n"
       "  Task_New(21, \"Marker\", \"above\", 0, 0, 40960, 0, 0, 0));\n");
  const Vec3d origin{0, 0, 0};
  Mat3 o{};
  // Ahead along +y: right is +x, down the screen -z, forward +y.
  EditCamera_LookAt(&origin, &o, 20);
  const f32 ahead[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(o.m[r][c], ahead[r][c], 1e-6) << r << c;
  // Straight above: no horizontal right axis from the direction, so +x is taken and the frame
  // stays a turn (right +x, down the screen +y, forward +z).
  EditCamera_LookAt(&origin, &o, 21);
  const f32 above[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(o.m[r][c], above[r][c], 1e-6) << r << c;
  // No such target: the orientation stays.
  EditCamera_LookAt(&origin, &o, 99);
  EXPECT_EQ(o.m[2][2], 1.0f);
}

// A frame of AnimCam channels, all left as they are except those given.
struct Frame {
  f32 values[kAnimCamChannels];
  Frame() {
    for (f32& v : values) v = kAnimChannelUnchanged;
  }
  Frame& Set(u32 i, f32 v) {
    values[i] = v;
    return *this;
  }
};

TEST_F(CamerasTest, AnimCamFollowsItsObjectAndKeepsChannelsNotGiven) {
  Load("Task_New(1, \"Static\", \"static\",\n"
       "  Task_New(20, \"Marker\", \"a\", 40960, 0, 0, 0, 0, 0),\n"
       "  Task_New(21, \"Marker\", \"b\", 0, 40960, 4096, 0, 0, 0));\n"
       "Task_New(4, \"CameraBase\", \"cameras\", Task_New(30, \"AnimCam\", \"cam\", 20, 21, -1, -1, -1, -1, -1, -1, -1, -1));\n");
  QTask* cam = Level_GetTaskByID(30);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(QTask_As<AnimCam>(cam)->objectIds[1], 21);
  EXPECT_EQ(QTask_As<AnimCam>(cam)->view, &view_);
  auto apply = [&](i32 tick, Frame f) {
    AnimChannelRecord r{tick, f.values};
    AnimCam_ApplyChannels(cam, &r);
  };
  // Relative to A, two metres behind it, moving one unit along x per update.
  apply(1, Frame().Set(0, 3).Set(1, 20).Set(4, -8192).Set(6, 1));
  EXPECT_EQ(view_.priority, kAnimCamPriority);
  EXPECT_EQ(view_.position.x, 40960.0);
  EXPECT_EQ(view_.position.y, -8192.0);
  EXPECT_NEAR(view_.orientation.m[1][2], 1.0f, 1e-6) << "looks along the object's forward axis";
  // Nothing given: the mode, A and the displacement stay, and the change goes on.
  apply(2, Frame());
  EXPECT_EQ(view_.position.x, 40961.0);
  // Aim from the displacement (no A) at B.
  apply(3, Frame().Set(0, 2).Set(1, -1).Set(2, 21).Set(3, 0).Set(4, -8192).Set(5, 4096).Set(6, 0));
  EXPECT_EQ(view_.position.y, -8192.0);
  EXPECT_NEAR(view_.orientation.m[1][2], 1.0f, 1e-6) << "towards B along +y";
  EXPECT_NEAR(view_.orientation.m[2][1], -1.0f, 1e-6);
  // SetMode 4 stops it until the next reset; a tick then shows the reset's Relative view.
  const u32 before = view_.submissions;
  apply(4, Frame().Set(0, 4));
  QTask_Call(cam, QTaskEvent_Run, nullptr);
  EXPECT_EQ(view_.submissions, before);
  apply(0, Frame());
  QTask_Call(cam, QTaskEvent_Run, nullptr);
  EXPECT_EQ(view_.submissions, before + 1);
  EXPECT_EQ(view_.position.x, 0.0) << "no A after the reset: at the zero displacement";

  EXPECT_STREQ(AnimCam_GetChannelInfo(0)->name, "SetMode");
  EXPECT_STREQ(AnimCam_GetChannelInfo(21)->name, "MatrixMode");
  EXPECT_EQ(AnimCam_GetChannelInfo(22), nullptr);
  EXPECT_EQ(AnimCam_GetChannelInfo(-1), nullptr);
}

}  // namespace
