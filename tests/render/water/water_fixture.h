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
    for (QTask* t : tasks) QTask_Delete(t);
    FlatWater_Shutdown();
    Water_Shutdown();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }
  QTask* Keep(QTask* t) {
    tasks.push_back(t);
    return t;
  }
  Water* NewWater(Vec3d at, i32 exponent = 10, f32 offset = 0.0f, i32 step = 512) {
    Water* w = QTask_As<Water>(Keep(QTask_New(nullptr, Water_GetTypeId(), nullptr)));
    w->position = at;
    w->sizeExponent = exponent;
    w->levelOffset = offset;
    w->levelStep = step;
    QTask_Call(&w->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
    return w;
  }
  // A camera at p looking along the heading (degrees from +y towards +x), pitched up by
  // pitch degrees and rolled clockwise by roll degrees; camera y points down the screen.
  void Look(Vec3d p, f32 heading, f32 pitch, f32 roll = 0.0f) {
    const f32 k = 3.14159265f / 180.0f, h = heading * k, a = pitch * k, r = roll * k;
    const Vec3f f{std::sin(h) * std::cos(a), std::cos(h) * std::cos(a), std::sin(a)};
    const Vec3f right0{std::cos(h), -std::sin(h), 0};
    const Vec3f down0{f.y * right0.z - f.z * right0.y, f.z * right0.x - f.x * right0.z, f.x * right0.y - f.y * right0.x};
    const Vec3f right{right0.x * std::cos(r) - down0.x * std::sin(r), right0.y * std::cos(r) - down0.y * std::sin(r),
                      right0.z * std::cos(r) - down0.z * std::sin(r)};
    const Vec3f down{f.y * right.z - f.z * right.y, f.z * right.x - f.x * right.z, f.x * right.y - f.y * right.x};
    Mat3 m{};
    const Vec3f cols[3] = {right, down, f};
    for (int c = 0; c < 3; ++c) {
      m.m[0][c] = cols[c].x;
      m.m[1][c] = cols[c].y;
      m.m[2][c] = cols[c].z;
    }
    const f64 at[3] = {p.x, p.y, p.z};
    TransContext_Build(&camera, m, at, 1.0f);
    TransContext_SetActive(&camera);
  }
  std::vector<QTask*> tasks;
};
