// The alarm and security objects' tests: the usable objects' fixture with these objects'
// modules started (when the start-up table does not start them already), the sounds the objects
// play defined (each a looping sound, or one that ends in its first tick when "short" is in
// its name), a pack of their models, and the names of the sounds playing under an owner.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_objects/sound/soundsys.h"
#include "core/rendermode.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "level/level.h"
#include "level_objects/alarmlight.h"
#include "level_objects/radio.h"
#include "level_objects/securitycamera.h"
#include "level_objects/siren.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/transcontext.h"
#include "tests/level_objects/usables_fixture.h"
#include "weapons/explosion.h"

// "missing": the explosions' stand-in; "box" and "box_dead" the same for the destructibles.
// "lamp_on", "lamp_off", "lamp_dead": a lamp of 0.5 m
// radius with a "Reflector" part (an AlarmLightReflector of the model "refl") 0.5 m up; "refl": a reflector whose point 0 lies 0.5 m
// ahead. "313_01_1": a camera mount whose point 0 lies 0.25 m ahead and 0.25 m down;
// "313_02_1" and "313_03_1": a lens whose point 0 is its centre and point 1 0.125 m ahead.
// "screen": an upright opaque square, 1 m wide across X and 4 m high, that traces hit.
inline ModelPack* LoadSecurityModelPack() {
  ModelPackFiles f;
  MeshDesc plain;
  plain.modelRadius = 10.0f;
  f.meshes["plain"] = MeshFile_Write(plain);
  MeshDesc lamp;
  lamp.modelRadius = 2048.0f;
  MeshAttachment reflector;
  reflector.type = "Reflector";
  reflector.position[2] = 2048.0f;
  lamp.attachments = {reflector};
  f.meshes["lamp"] = MeshFile_Write(lamp);
  MeshDesc refl;
  refl.modelRadius = 1024.0f;
  refl.points = {{{0.0f, 2048.0f, 0.0f}, 0}};
  f.meshes["refl"] = MeshFile_Write(refl);
  MeshDesc mount;
  mount.modelRadius = 2048.0f;
  mount.points = {{{0.0f, 1024.0f, -1024.0f}, 0}};
  f.meshes["mount"] = MeshFile_Write(mount);
  MeshDesc lens;
  lens.modelRadius = 1024.0f;
  lens.points = {{{0.0f, 0.0f, 0.0f}, 0}, {{0.0f, 512.0f, 0.0f}, 0}};
  f.meshes["lens"] = MeshFile_Write(lens);
  MeshDesc screen;
  screen.modelRadius = 16384.0f;
  MeshCollisionSet set;
  const f32 h = 2048.0f, top = 16384.0f;
  set.vertices = {{-h, 0.0f, 0.0f}, {h, 0.0f, 0.0f}, {-h, 0.0f, top}, {h, 0.0f, top}};
  // Both windings, so that a trace from either side meets a front face.
  set.triangles = {{{0, 1, 2}, 0}, {{2, 1, 3}, 0}, {{0, 2, 1}, 0}, {{2, 3, 1}, 0}};
  set.surfaces = {{-1, 0xffff}};
  screen.collision = {set};
  f.meshes["screen"] = MeshFile_Write(screen);
  f.pack.meshes = {"plain", "lamp", "refl", "mount", "lens", "screen"};
  f.pack.instances = {{"missing", 0, {}}, {"lamp_on", 1, {}}, {"lamp_off", 1, {}}, {"lamp_dead", 0, {}},
                      {"refl", 2, {}},    {"313_01_1", 3, {}}, {"313_02_1", 4, {}}, {"313_03_1", 4, {}},
                      {"box", 0, {}},     {"box_dead", 0, {}}, {"screen", 5, {}}};
  if (!ModelPackFiles_Write("", "security", f).empty()) return nullptr;
  Models_SetPath("LOCAL:");
  return ModelPack_Load("security");
}

// The flat strips drawn while a test records them.
inline std::vector<QVertexStrip> g_securityStrips;
inline std::vector<std::vector<QVertex>> g_securityVertices;

class SecurityTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Start("Siren", Siren_Init, Siren_Shutdown);
    Start("SCamera", SCamera_Init, SCamera_Shutdown);
    Start("Generator", Generator_Init, Generator_Shutdown);
    Start("Radio", Radio_Init, Radio_Shutdown);
    Start("AlarmLight", AlarmLight_Init, AlarmLight_Shutdown);
    securityPack_ = LoadSecurityModelPack();
    ASSERT_NE(securityPack_, nullptr);
    std::filesystem::create_directories("common");
    std::ofstream defs("common/sounds.qsc");
    for (const char* name : kLooping)
      defs << "DefineSound(\"" << name << "\", \"x\", 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, -1, -1, -1, -1.0, 1);\n";
    for (const char* name : kShort)
      defs << "DefineSound(\"" << name << "\", \"x\", 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, -1, -1, -1, -1.0, 0);\n";
    defs.close();
    holder_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    SoundSys_LoadDefinitions(holder_, "LOCAL:common/");
    RunScript("DefineMagicObj(\"Reflector\", \"refl\", TASKTYPE_ALARMLIGHTREFLECTOR);\n");
  }
  void TearDown() override {
    if (recording_ >= 0) {
      RenderMode_Pop();
      RenderMode_Free(recording_);
      Sprite_Unload(Game_RegisterSprite("alarmlight.spr"));
    }
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    QTask_Delete(holder_);
    if (securityPack_) ModelPack_Free(securityPack_);
    securityPack_ = nullptr;
    UsablesTest::TearDown();
  }
  // The sounds under the owner that have not been stopped, by name, sorted.
  static std::vector<std::string> Playing(QTask* owner) {
    std::vector<std::string> names;
    for (QTask* c = owner ? QTask_FirstChild(owner) : nullptr; c; c = QTask_NextSibling(c)) {
      char* name = nullptr;
      QTask_Call(c, SoundEvent_GetName(), &name);
      if (name && !QTask_As<SoundDefPlaying>(c)->stopped) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> Names(std::initializer_list<const char*> list) {
    std::vector<std::string> v(list.begin(), list.end());
    std::sort(v.begin(), v.end());
    return v;
  }
  // Objects in the level's Dynamic group, from level text of the objects' Task_New calls.
  void LoadObjects(const std::string& calls) { Load("Task_New(2, \"Dynamic\", \"d\",\n" + calls + ");\n"); }

  // The Task_New of an ExplodeObject-derived type up to its own parameters: at (x, y, z) metres,
  // models "box" and "box_dead", the health, fuse 0, no trigger.
  static std::string Explodable(i32 id, const char* type, const char* name, const std::string& at, const char* health = "1") {
    return "  Task_New(" + std::to_string(id) + ", \"" + type + "\", \"" + name + "\", " + at +
           ", 0, 0, 0, \"box\", \"box_dead\", " + health + ", 2, 1.5, 1, 0, 3, 3, \"\", \"\"";
  }
  // From here on the flat strips drawn are kept, the glow sprite has a frame, and the view is
  // an eye at `eye` looking along +y, or along -y when `back`.
  void RecordDrawing(const Vec3d& eye, bool back) {
    if (recording_ < 0) {
      recording_ = RenderMode_Create("SecurityRecording");
      RenderMode_SetMethod(recording_, QVertex_RegisterStripMethod, [](void* a) -> u32 {
        const auto* s = static_cast<QVertexStrip*>(a);
        g_securityStrips.push_back(*s);
        g_securityVertices.emplace_back(s->vertices, s->vertices + s->count);
        return 0;
      });
      RenderMode_Push(recording_);
      Sprite* glow = Game_RegisterSprite("alarmlight.spr");
      Sprite_Alloc(glow, 0, 16, 16, 16, 0, nullptr, 1, 1);
      Sprite_SetFrame(glow, 0, 0, 16, 16, 0, 0, 16, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    g_securityStrips.clear();
    g_securityVertices.clear();
    // The view looks along its orientation's third axis: turned about X onto the horizontal.
    Mat3 m;
    Mat3_RotationX(m, back ? 1.57079633f : -1.57079633f);
    const f64 at[3] = {eye.x, eye.y, eye.z};
    TransContext_Build(&view_, m, at, 1.0f);
    TransContext_SetActive(&view_);
  }
  // Tasks of the type in the level's Dynamic group.
  static size_t CountDynamic(u16 type) {
    size_t n = 0;
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t)) n += t->type == type;
    return n;
  }
  // Explosions made so far: each is its controller until it bursts, then its smoke column (for
  // seconds).
  static size_t Explosions() { return CountDynamic(Explosion0_GetTypeId()) + CountDynamic(ExplosionSmoke_GetTypeId()); }
  static void Shoot(QTask* object, f32 damage) {
    HitRecord hit{};
    hit.damage = damage;
    QTask_Call(object, GameEvent_BulletHit(), &hit);
  }

  static constexpr const char* kLooping[] = {"wail", "broken", "hum", "tune_a", "alarm", "camera_move",
                                             "camera_beep_s", "camera_beep_l", "camera_beep_al"};
  static constexpr const char* kShort[] = {"short_1", "short_2", "short_3", "short_4", "short_off", "short_stop"};
  QTask* holder_ = nullptr;
  ModelPack* securityPack_ = nullptr;
  i32 recording_ = -1;
  TransContext view_{};
};
