// The renderer's layers with the parameter types, the water types defined, a world, an active
// viewport and a camera (render/sky_water).
#pragma once
#include <cmath>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "render/sky_water/flatwater.h"
#include "render/sky_water/water.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/render/water/view.h"

// Sets up the water types on top of the effects fixture and takes them down in reverse, so a
// derived fixture must delete its own tasks before calling this TearDown.
class WaterFixture : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    Water_Init();
    FlatWater_Init();
  }
  void TearDown() override {
    // Tasks go first, while their types are still defined.
    for (QTask* t : tasks) QTask_Delete(t);
    FlatWater_Shutdown();
    Water_Shutdown();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }
  // Hands the task to TearDown for deletion; a test that also deletes it would free it twice.
  QTask* Keep(QTask* t) {
    tasks.push_back(t);
    return t;
  }
  // The fields are filled in before the level-loaded event, so its handler sees these values
  // rather than the defaults.
  Water* NewWater(Vec3d at, i32 exponent = 10, f32 offset = 0.0f, i32 step = 512) {
    Water* w = QTask_As<Water>(Keep(QTask_New(nullptr, Water_GetTypeId(), nullptr)));
    w->position = at;
    w->sizeExponent = exponent;
    w->levelOffset = offset;
    w->levelStep = step;
    QTask_Call(&w->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
    return w;
  }
  // A camera at p with WaterView's orientation.
  void Look(Vec3d p, f32 heading, f32 pitch, f32 roll = 0.0f) {
    // Angles are in degrees: heading 90 with pitch 0 looks along +x.
    const Mat3 m = WaterView(heading, pitch, roll);
    const f64 at[3] = {p.x, p.y, p.z};
    TransContext_Build(&camera, m, at, 1.0f);
    TransContext_SetActive(&camera);
  }
  std::vector<QTask*> tasks;
};
