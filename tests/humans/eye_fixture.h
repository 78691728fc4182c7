// The humans' ground with the eye's type started and the bodies' traces running over a scene
// of planes (tests/humans/plane_scene.h), so that every body made has its HumanView.
#pragma once
#include "humans/humanmove.h"
#include "humans/humanview.h"
#include "tests/humans/humans_fixture.h"
#include "tests/humans/plane_scene.h"

class EyeTest : public HumansTest {
 protected:
  void SetUp() override {
    HumansTest::SetUp();
    HumanView_Init();
    static const HumanTraceFunctions scene{SceneSegments, SceneVertical};
    Human_SetTraceFunctions(&scene);
    g_scene.clear();
  }
  void TearDown() override {
    // The eyes go with their bodies, before their type does.
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    Human_SetTraceFunctions(nullptr);
    g_scene.clear();
    HumanView_Shutdown();
    HumansTest::TearDown();
  }
  // Sets the look channel of both frames.
  static void Look(Human* h, f32 current, f32 previous) {
    h->currentFrame.channels[InputChannel_AnalogY] = current;
    h->previousFrame.channels[InputChannel_AnalogY] = previous;
  }
};
