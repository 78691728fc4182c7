// The level-object fixture with the explosives' modules started (when the start-up table does
// not start them already) and stopped after the level is gone.
#pragma once
#include <vector>

#include "core/task.h"
#include "level/level.h"
#include "tests/support/model_files.h"
#include "world/models/modelpack.h"
#include "tests/level_objects/levelobjects_fixture.h"
#include "weapons/bullethole.h"
#include "weapons/explosion.h"

// A pack whose one model, "missing", every model name then shows (a mesh of radius 10 units):
// explosions need models for their fireballs and debris. In the working folder; null on failure.
inline ModelPack* LoadMissingModelPack() {
  ModelPackFiles f;
  f.pack.meshes.push_back("m0");
  MeshDesc d;
  d.modelRadius = 10.0f;
  f.meshes["m0"] = MeshFile_Write(d);
  f.pack.instances.push_back({"missing", 0, {}});
  if (!ModelPackFiles_Write("", "weapons", f).empty()) return nullptr;
  Models_SetPath("LOCAL:");
  return ModelPack_Load("weapons");
}

// A task that records the decal requests it is sent.
struct DecalSurface {
  QTask task;
  i32 requests;
  BulletHoleRequest last;
};
inline void DecalSurface_OnHole(QTask* task, void* param) {
  DecalSurface* s = QTask_As<DecalSurface>(task);
  ++s->requests;
  s->last = *static_cast<BulletHoleRequest*>(param);
}

class WeaponsTest : public LevelObjectsTest {
 protected:
  void SetUp() override {
    LevelObjectsTest::SetUp();
    Start("Explosion0", Explosion_Init, Explosion_Shutdown);
    Start("BulletHole", BulletHole_Init, BulletHole_Shutdown);
    pack_ = LoadMissingModelPack();
    ASSERT_NE(pack_, nullptr);
    // Explosions and their effects hang under the level's Dynamic group.
    Load("Task_New(2, \"Dynamic\", \"d\");\n");
    ASSERT_NE(Level_GetDynamicRoot(), nullptr);
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    for (auto it = stops_.rbegin(); it != stops_.rend(); ++it) (*it)();
    if (pack_) ModelPack_Free(pack_);
    pack_ = nullptr;
    LevelObjectsTest::TearDown();
  }
  void Start(const char* type, void (*init)(), void (*stop)()) {
    if (QTaskType_Exists(type)) return;
    init();
    stops_.push_back(stop);
  }
  // The direct children of the level's Dynamic group of a type.
  static std::vector<QTask*> Dynamic(u16 type) {
    std::vector<QTask*> out;
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
      if (t->type == type) out.push_back(t);
    return out;
  }
  std::vector<void (*)()> stops_;
  ModelPack* pack_ = nullptr;
};
