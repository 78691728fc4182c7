// The animation ground (level, world, channel protocol) with the bone object type, the item
// slots, the input ports, the player profile, the sound system and the humans' types started,
// and "TestBody", a Human that takes each delivered channel frame and counts its updates.
#pragma once
#include <vector>

#include "engine_objects/sound/soundsys.h"
#include "game/options/gameoptions.h"
#include "humans/human.h"
#include "humans/humanmove.h"
#include "humans/humanplayerinput.h"
#include "platform/input/inputport.h"
#include "tests/engine_objects/animation/anim_fixture.h"
#include "world/bones/bonedyncubeobj.h"

inline i32 g_bodyUpdates = 0;

inline void TestBodyApply(QTask* t, void* param) {
  Human_ReceiveChannels(Human_Of(t), static_cast<const AnimChannelRecord*>(param)->values);
  ++g_bodyUpdates;
}

class HumansTest : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    BoneDynCubeObj_DefineType();
    ItemSlots_Init();
    InputPort_Init();
    Config_MakeDefaultProfile();
    SoundSys_Init();
    Human_Init();
    HumanPlayerInput_Init();
    body_ = QTaskType_Define("TestBody", sizeof(Human), Human_GetTypeId(), 0);
    QTaskType_SetHandler(body_, AnimTaskEvent_ApplyChannels(), TestBodyApply);
    g_bodyUpdates = 0;
    InputPortState& s = InputPort_GetPort(0)->state;
    s.x = s.y = 0.0f;
    s.current = 0;
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    QTaskType_Undefine(body_);
    HumanPlayerInput_Shutdown();
    Human_Shutdown();
    SoundSys_Shutdown();
    Config_SetProfileCount(0);
    InputPort_Shutdown();
    ItemSlots_Shutdown();
    BoneDynCubeObj_UndefineType();
    AnimTest::TearDown();
  }
  // A body made by code, outside the level, at a place.
  Human* NewBody(Vec3d at = {}, i32 team = -1) {
    QTask* t = QTask_New(nullptr, body_, nullptr);
    loose_.push_back(t);
    Human* h = Human_Of(t);
    h->startPosition = at;
    h->team = team;
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    return h;
  }
  void DeleteBody(Human* h) {
    std::erase(loose_, Human_Task(h));
    QTask_Delete(Human_Task(h));
  }
  static void SetPort(f32 x, f32 y, u32 bits) {
    InputPortState& s = InputPort_GetPort(0)->state;
    s.x = x;
    s.y = y;
    s.current = bits;
  }

  u16 body_ = kQTaskTypeUndefined;
  std::vector<QTask*> loose_;
};
