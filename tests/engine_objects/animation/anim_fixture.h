// The level-object ground with the channel protocol, the animation triggers and the level
// control tasks started, and a "Recorder" receiver that keeps every channel record sent to it
// (the tick and the first values) and answers a state size of 64; the cameras, cut scenes and
// animated objects, with the cut scenes showing their view in view_.
#pragma once
#include <vector>

#include "engine_objects/animation/animobjects.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/cutscene.h"
#include "engine_objects/animation/animtrigger.h"
#include "engine_objects/animation/levelcontrol.h"
#include "tests/engine_objects/level_objects/levelobj_fixture.h"

// Holds its own copy of the values, since a record only points at the sender's array, which
// changes from tick to tick.
struct RecordedFrame {
  i32 tick;
  f32 values[kAnimChannelCount];
};
// Inline, so the test files that include this header share one list.
inline std::vector<RecordedFrame> g_frames;

inline void RecorderApply(QTask*, void* param) {
  const auto* r = static_cast<const AnimChannelRecord*>(param);
  RecordedFrame f{r->tick, {}};
  for (u32 i = 0; i < kAnimChannelCount; ++i) f.values[i] = r->values[i];
  g_frames.push_back(f);
}

class AnimTest : public LevelObjTest {
 protected:
  // The base fixture comes first, and AnimTask_Init must run before the recorder's handlers are
  // set, because they are stored under the event numbers it provides. TearDown goes through the
  // modules in reverse.
  void SetUp() override {
    LevelObjTest::SetUp();
    StateTable_AllocEvent();
    AnimTrigger_Init();
    LevelScript_Init();
    AnimTask_Init();
    AnimTask_DefineHandlers();
    Origo_Init();
    NoiseQTask_Init();
    MoveRigidObj_Init();
    SmoothQTask_Init();
    LevelTimer_Init();
    // The value of each constant is its index in kFilterNames, so reordering that array changes
    // what level scripts get.
    for (int i = 0; i < 5; ++i) Script_RegisterIntConstant(kFilterNames[i], i);
    FreeCamera_Init();
    CamTask_Init();
    AnimCam_Init();
    EditCamera_Init();
    CutScene_Init();
    AnimScaleTask_Init();
    AnimRigidDynCubeObj_Init();
    FlashTask_Init();
    QObj_ResetView(&view_);
    CutScene_SetView(&view_);
    CutScene_SetTickRate(30);
    recorder_ = QTaskType_Define("Recorder", sizeof(QTask), EditorRigidObj_GetTypeId(), 0);
    QTaskType_SetHandler(recorder_, AnimTaskEvent_ApplyChannels(), RecorderApply);
    QTaskType_SetHandler(recorder_, AnimTaskEvent_GetStateSize(), [](QTask*, void* out) { *static_cast<i32*>(out) = 64; });
    // The list stays empty: a Recorder in a level text has only its id, type name and one string.
    recorderParams_ = ParamList_Create(1);
    QTaskType_SetHandler(recorder_, ParamEvent_GetDeclarations(), RecorderDecl);
    g_recorderParams = recorderParams_;
    g_frames.clear();
  }
  void TearDown() override {
    // The level's tasks go first, while their types, handlers and the recorder's parameter list
    // still exist.
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    ParamList_Free(recorderParams_);
    QTaskType_Undefine(recorder_);
    // The cut scenes hold a pointer into this fixture, which must not outlive it.
    CutScene_SetView(nullptr);
    FlashTask_Shutdown();
    AnimRigidDynCubeObj_Shutdown();
    AnimScaleTask_Shutdown();
    CutScene_Shutdown();
    EditCamera_Shutdown();
    AnimCam_Shutdown();
    CamTask_Shutdown();
    FreeCamera_Shutdown();
    for (const char* n : kFilterNames) Script_UnregisterSymbol(n);
    LevelTimer_Shutdown();
    SmoothQTask_Shutdown();
    MoveRigidObj_Shutdown();
    NoiseQTask_Shutdown();
    Origo_Shutdown();
    AnimTask_Shutdown();
    LevelScript_Shutdown();
    AnimTrigger_Shutdown();
    StateTable_FreeEvent();
    LevelObjTest::TearDown();
  }
  // The handler is a plain function without access to the fixture object, so the list reaches it
  // through a static pointer that SetUp fills.
  static void RecorderDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_recorderParams; }
  static inline ParamList* g_recorderParams = nullptr;

  static constexpr const char* kFilterNames[5] = {"CAMERAFILTER_TYPE_NONE", "CAMERAFILTER_TYPE_LINE",
                                                  "CAMERAFILTER_TYPE_BAND", "CAMERAFILTER_TYPE_BAND_UPDATE",
                                                  "CAMERAFILTER_TYPE_HANDICAM"};
  ViewRecord view_{};
  u16 recorder_ = kQTaskTypeUndefined;
  ParamList* recorderParams_ = nullptr;
};
