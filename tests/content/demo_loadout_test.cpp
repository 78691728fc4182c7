// The demo player with its loadout in the whole program, headless on the test's clock, driven by
// a recording of its controls: it holds the rifle from the start; it turns a full circle and no
// frame of its own view shows its own figure (the chase view shows it, so the frames would tell);
// it fires the rifle at a stack of crates (tracers fly, holes appear on the crates, the clip
// empties by the shots); it changes to the grenade and throws it, and the grenade explodes where it came to
// rest. A bullet traced at the head of its real skeleton takes the head's factor, one at its belly
// does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/aidetection.h"
#include "core/level/itemslots.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/script/scriptfile.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humancamera.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerinput.h"
#include "humans/humanplayerweapon.h"
#include "humans/humanview.h"
#include "platform/display/display.h"
#include "level_objects/raineffect.h"
#include "render/objectdraw.h"
#include "weapons/flashbang.h"
#include "render/screen/screen.h"
#include "render/screen/screengrab.h"
#include "world/qobj.h"
#include "tests/app/driven_program.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_gl.h"
#include "weapons/bullethole.h"
#include "weapons/grenade.h"
#include "weapons/gun.h"
#include "weapons/gunshot.h"
#include "world/dyncubetree.h"
#include "world/trace.h"

namespace {

namespace fs = std::filesystem;
using namespace demo_play;

const bool g_pinned = GL_PinDrivers();

constexpr i32 kCrates[] = {120, 121, 122};  // the stack of crates half right of the start
constexpr i32 kDrizzle = 170, kRifleId = 1, kGrenadeId = 10;
constexpr char kRecording[] = "loadout.rec";

// The recording, tick by tick.
constexpr i32 kOutsideFrom = 4, kOutsideTo = 12, kAwayTo = 16, kFirstPersonAt = 19;
constexpr i32 kLookDown = 22, kLookUp = 52, kLookTicks = 2;  // 0.2 of the look channel, twice: 70 degrees
constexpr i32 kTurnFrom = 30, kTurnTicks = 20;  // 0.1 of the turn channel: pi / 10 a tick
constexpr i32 kChaseOn = 60, kChaseOff = 70;    // two presses of the third-person toggle
constexpr i32 kAimRight = 84, kAimBack = 124, kAimTicks = 2;  // 0.125 of the turn channel: 40 degrees
constexpr i32 kFireFrom = 90, kFireTicks = 30;
constexpr i32 kShotsAt = 140;
constexpr i32 kSelectFrom = 150, kSelectTicks = 6;
constexpr i32 kTurnAway = 160;  // two ticks of 0.5 of the turn channel: a half turn, away from the wall
constexpr i32 kThrowFrom = 200, kThrowTicks = 4;
constexpr i32 kHandsOut = 330, kSecondThrow = 336;  // the hands leave the world, then a second throw
constexpr i32 kFlashAt = 405;
constexpr i32 kRecordedTicks = 420;

void WriteRecording() {
  FILE* f = std::fopen(kRecording, "wb");
  ASSERT_NE(f, nullptr);
  for (i32 t = 0; t < kRecordedTicks; ++t) {
    InputFrame frame{};
    frame.channels[InputChannel_WeaponSelect] = -1.0f;
    if (t >= kTurnFrom && t < kTurnFrom + kTurnTicks) frame.channels[InputChannel_AnalogX] = 0.1f;
    if (t >= kLookDown && t < kLookDown + kLookTicks) frame.channels[InputChannel_AnalogY] = -0.2f;
    if (t >= kLookUp && t < kLookUp + kLookTicks) frame.channels[InputChannel_AnalogY] = 0.2f;
    if (t == kChaseOn || t == kChaseOff) frame.channels[InputChannel_ToggleThirdPerson] = 1.0f;
    if (t >= kAimRight && t < kAimRight + kAimTicks) frame.channels[InputChannel_AnalogX] = 0.125f;
    if (t >= kAimBack && t < kAimBack + kAimTicks) frame.channels[InputChannel_AnalogX] = -0.125f;
    if (t >= kFireFrom && t < kFireFrom + kFireTicks) frame.channels[InputChannel_Fire] = 1.0f;
    if (t >= kSelectFrom && t < kSelectFrom + kSelectTicks) frame.channels[InputChannel_WeaponSelect] = kGrenadeId;
    if (t == kTurnAway || t == kTurnAway + 1) frame.channels[InputChannel_AnalogX] = 0.5f;
    if (t >= kThrowFrom && t < kThrowFrom + kThrowTicks) frame.channels[InputChannel_Fire] = 1.0f;
    if (t >= kSecondThrow && t < kSecondThrow + kThrowTicks) frame.channels[InputChannel_Fire] = 1.0f;
    ASSERT_EQ(std::fwrite(&frame, sizeof frame, 1, f), 1u);
  }
  std::fclose(f);
}

i32 HandWeaponId(Human* h) {
  QTask* item = ItemSlot_Get(&h->items, 0);
  const WeaponType* def = item ? WeaponType_FromTask(item) : nullptr;
  return def ? def->weaponId : -1;
}

i32 PouchRounds(Human* h, const char* ammo) {
  for (i32 i = 0; i < h->ammo.count; ++i)
    if (h->ammo.entries[i].ammoId == Script_EvalIntString(ammo)) return h->ammo.entries[i].rounds;
  return 0;
}

// The share of a grabbed frame's pixels in the figure's cloth: a dark, clearly blue colour that
// neither the sky (light), the meadow (green) nor the props (warm) show.
f64 FigureShare(const SceneImage& image) {
  u32 blue = 0;
  for (size_t i = 0; i + 2 < image.bgr.size(); i += 3) {
    const int b = image.bgr[i], g = image.bgr[i + 1], r = image.bgr[i + 2];
    if (b > r + 30 && b > g + 15 && b < 170 && r < 100) ++blue;
  }
  return image.bgr.empty() ? 0.0 : f64(blue) / f64(image.bgr.size() / 3);
}

// The frames grabbed so far, moved into their own folder.
std::vector<SceneImage> TakeGrabs(const std::string& into) {
  std::vector<fs::path> files;
  if (fs::is_directory("grab"))
    for (const auto& e : fs::directory_iterator("grab"))
      if (e.path().extension() == ".tga") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  fs::create_directories(into);
  std::vector<SceneImage> images;
  for (const fs::path& p : files) {
    SceneImage image;
    std::string error;
    if (SceneImage_ReadTga(p.string(), &image, &error)) images.push_back(std::move(image));
    fs::rename(p, fs::path(into) / p.filename());
  }
  // TOLVAR_DEMO_LOADOUT_OUT=folder keeps the frames for looking at.
  if (const char* out = std::getenv("TOLVAR_DEMO_LOADOUT_OUT")) {
    fs::create_directories(fs::path(out) / into);
    for (const auto& e : fs::directory_iterator(into))
      fs::copy_file(e.path(), fs::path(out) / into / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  return images;
}

// The frame last shown, read back from the display after it was presented.
SceneImage LastFrame() {
  const DisplayMode* mode = Display_GetMode();
  SceneImage image;
  image.width = mode->width;
  image.height = mode->height;
  image.bgr.assign(size_t(mode->width) * mode->height * 3, 0);
  Display_Snapshot(image.bgr.data());
  return image;
}

// The frame shrunk four times each way (a box filter), so that a rain streak or an edge moved
// by a pixel weighs little, compared with the picture kept under tests/render/golden.
SceneImage Shrunk(const SceneImage& in) {
  SceneImage out;
  out.width = in.width / 4;
  out.height = in.height / 4;
  out.bgr.resize(size_t(out.width) * out.height * 3);
  for (u32 y = 0; y < out.height; ++y)
    for (u32 x = 0; x < out.width; ++x)
      for (u32 c = 0; c < 3; ++c) {
        u32 sum = 0;
        for (u32 dy = 0; dy < 4; ++dy)
          for (u32 dx = 0; dx < 4; ++dx) sum += in.bgr[((size_t(y) * 4 + dy) * in.width + x * 4 + dx) * 3 + c];
        out.bgr[(size_t(y) * out.width + x) * 3 + c] = u8(sum / 16);
      }
  return out;
}

// With TOLVAR_UPDATE_GOLDEN=1 the picture is written anew instead (look at it before keeping it);
// a picture that does not match is written to the build folder as "<name>.actual.tga".
void ExpectPicture(const std::string& name, const SceneImage& frame) {
  constexpr int kTolerance = 12;
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  const std::string path = std::string(source ? source : ".") + "/tests/render/golden/" + name + ".tga";
  const SceneImage shrunk = Shrunk(frame);
  if (const char* out = std::getenv("TOLVAR_DEMO_LOADOUT_OUT")) SceneImage_WriteTga(std::string(out) + "/" + name + ".tga", frame);
  if (const char* update = std::getenv("TOLVAR_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    ASSERT_TRUE(SceneImage_WriteTga(path, shrunk)) << path;
    return;
  }
  SceneImage golden;
  std::string error;
  ASSERT_TRUE(SceneImage_ReadTga(path, &golden, &error)) << error << " (TOLVAR_UPDATE_GOLDEN=1 writes it)";
  ASSERT_EQ(golden.width, shrunk.width);
  ASSERT_EQ(golden.height, shrunk.height);
  const SceneImageDiff d = SceneImage_Compare(golden, shrunk, kTolerance);
  // Rain streaks differ from run to run: a few per cent of the shrunk pixels may.
  const u32 allowed = shrunk.width * shrunk.height * 3 / 100;
  if (d.over > allowed) {
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    SceneImage_WriteTga(std::string(binary ? binary : ".") + "/" + name + ".actual.tga", shrunk);
  }
  EXPECT_LE(d.over, allowed) << name << ": " << d.over << " pixels differ by more than " << kTolerance << " (worst "
                             << d.worst << ")";
}

// The mean of each channel over a rectangle of a frame, as {red, green, blue}.
std::array<f64, 3> MeanColour(const SceneImage& image, u32 x0, u32 y0, u32 x1, u32 y1) {
  std::array<f64, 3> sum{};
  for (u32 y = y0; y < y1; ++y)
    for (u32 x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += image.bgr[(size_t(y) * image.width + x) * 3 + 2 - c];
  const f64 n = f64(x1 - x0) * f64(y1 - y0);
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

struct Seen {
  bool started = false;
  i32 handAtStart = -1;
  i32 clipAtStart = -1, pouchAtStart = -1, grenadesAtStart = -1;
  i32 cameraMode = 0;
  bool chaseSeen = false;
  i32 tracersSeen = 0;
  i32 clipAfterFire = -1;
  i32 holesOnCrates = 0;
  i32 handAfterSelect = -1;
  bool grenadeFlew = false;
  Vec3d grenadeLast{};
  Vec3d grenadeStart{};
  i32 grenadeRestingTicks = 0;
  bool grenadeGone = false;
  u32 explosionTargetsBefore = 0;
  f32 headDamage = -1, bellyDamage = -1;
  i32 headZone = -1, bellyZone = -1;
  bool shot = false;
  bool pictured = false;
  bool secondThrowStarted = false, secondThrowEnded = false;
  bool bloodDecals = false;
  f32 firstPersonLens = 0;
  u8 eyeRayFromBody = 9, eyeRayPast = 9;
  f32 whiteFlash = 0, tinnitus = 0;
  u32 lastFrameSeen = 0;
  std::vector<Vec3f> chestPoses;
  i32 framesInView = 0;
  i32 visibleInView = -1, frameInView = -1, visibleAway = -1, frameAway = -1;
  SceneImage outside, firstPerson;
};

// A bullet's trace from 2 m in front of the body along its back axis at the given height above
// its feet, against the running world: where it meets the skinned body, and the body's answer.
void ShootAt(Human* h, f64 height, i32* zone, f32* damage) {
  *zone = -2;  // no hit
  World* world = Game_GetWorld();
  ASSERT_NE(world, nullptr);
  const Vec3d& p = h->bone.dyn.qobj.position;
  const Mat3& m = h->bone.orientation;
  const Vec3d forward{m.m[0][1], m.m[1][1], m.m[2][1]};
  const f64 feet = p.z - Human_GetRootHeight(h);
  const Vec3d from{p.x + forward.x * 2 * kMetre, p.y + forward.y * 2 * kMetre, feet + height};
  const Vec3d to{p.x - forward.x * 2 * kMetre, p.y - forward.y * 2 * kMetre, feet + height};
  TraceResult r{};
  r.hitPoint = to;
  TraceFilterRecord filter{1, nullptr};
  DynCubeTree_TraceSegments(world, &r, &from, &to, 1, kTraceNoFilter, &filter, kTraceMaskAll);
  ASSERT_TRUE(r.hit);
  ASSERT_EQ(r.task, Human_Task(h)) << "the trace meets the body first";
  HitRecord hit{};
  hit.trace = &r;
  hit.damage = 0.005f;
  hit.segment = Vec3f{f32(to.x - from.x), f32(to.y - from.y), f32(to.z - from.z)};
  *zone = Human_GetHitZone(h, &hit);
  const f32 before = h->damage.damageTaken;
  QTask_Call(Human_Task(h), GameEvent_BulletHit(), &hit);
  *damage = h->damage.damageTaken - before;
}

class DemoLoadoutTest : public DrivenProgramTest {
 protected:
  DemoLoadoutTest() : DrivenProgramTest("tolvar-demo-loadout") {}
};

TEST_F(DemoLoadoutTest, ThePlayerTurnsUnseenByItselfFiresTheRifleAndThrowsAGrenade) {
  ASSERT_TRUE(g_pinned);
  WriteRecording();
  Seen s;
  ScreenGrabTask* grab = nullptr;
  QTaskHandle grenade = nullptr;
  std::vector<SceneImage> turnFrames, chaseFrames;
  i32 phase = 0;  // 0 before the recording, then the tick the grabs were last sorted at
  constexpr u32 kFirstRead = 1000, kLastRead = 20000;
  for (u32 read = kFirstRead; read < kLastRead; ++read) {
    g_drivenActions[read] = [&, read] {
      Human* h = Player();
      if (!h) return;
      if (!s.started) {
        s.started = true;
        s.handAtStart = HandWeaponId(h);
        if (QTask* rifle = ItemSlot_Get(&h->items, 0)) s.clipAtStart = Gun_Of(rifle)->clipRounds;
        s.pouchAtStart = PouchRounds(h, "AMMO_ID_556");
        s.grenadesAtStart = PouchRounds(h, "AMMO_ID_GRENADE");
        // What the program installed for the bodies: blood decals through the bullet holes, the
        // eye's vertical lens for the first-person models, and the AI's sight rays through the
        // eye, which blocks a ray unless it looks from or for its own body.
        s.bloodDecals = Human_GetBloodDecalFunction() == BulletHole_Request;
        s.firstPersonLens = ObjectDraw_GetFirstPersonFactors()[0];
        QTask* eye = HumanView_Task(h->view);
        SightRayRecord fromBody{1, Human_Task(h), Human_Task(h), nullptr};
        SightRayRecord past{1, nullptr, Flow_GetScreen(), nullptr};
        QTask_Call(eye, AIDetection_GetSightRayEventId(), &fromBody);
        QTask_Call(eye, AIDetection_GetSightRayEventId(), &past);
        s.eyeRayFromBody = fromBody.blocks, s.eyeRayPast = past.blocks;
        if (GameTask* g = Game_GetGame()) s.cameraMode = HumanCamera_GetMode(g->humanCamera);
        StartPlayback(kRecording);
        grab = QTask_As<ScreenGrabTask>(FindTask(Flow_GetScreen(), ScreenGrab_GetTypeId()));
        EXPECT_NE(grab, nullptr) << "the game screen's frame grabber";
        return;
      }
      const i32 tick = PlaybackTick();
      if (!grab) return;
      // The body seen from outside by a camera two metres to its right and a little before it,
      // then, once the game's camera has the view again, the player's own view.
      // The pictures are taken with the rain switched off (as the performance options can): its
      // streaks fall differently from run to run.
      const bool picturing = tick < kFirstPersonAt + 1;
      Rain_SetEnabled(picturing ? 0 : 1);
      if (QTask* drizzle = Level_GetTaskByID(kDrizzle)) QTask_As<RainEffect>(drizzle)->alpha = picturing ? 0.0f : 0.25f;
      const Vec3d& p = h->bone.dyn.qobj.position;
      const Vec3d camera{p.x + 2.0 * kMetre, p.y + 0.7 * kMetre, p.z + 0.4 * kMetre};
      if (tick >= kOutsideFrom && tick < kOutsideTo) LookFrom(camera, {p.x, p.y + 0.2 * kMetre, p.z - 0.15 * kMetre});
      // Then the same camera looks away from the body.
      if (tick >= kOutsideTo && tick < kAwayTo) LookFrom(camera, {camera.x + kMetre, camera.y + 0.35 * kMetre, camera.z});
      // Each frame that showed the body drew it in the pose of its tick: the chest breathes.
      const u32 frame = Screen_GetFrameCount();
      if (tick >= kOutsideFrom + 2 && tick < kOutsideTo && frame != s.lastFrameSeen) {
        const Vec3f chest = h->bone.bones.bones[3].position;
        if (s.chestPoses.empty() || Vec3f_Length(chest - s.chestPoses.back()) > 0.0f) s.chestPoses.push_back(chest);
        ++s.framesInView;
      }
      s.lastFrameSeen = frame;
      if (tick == kOutsideTo - 1) s.visibleInView = h->lastVisibleFrame, s.frameInView = i32(frame);
      if (tick == kAwayTo - 1) s.visibleAway = h->lastVisibleFrame, s.frameAway = i32(frame);
      if (tick == kOutsideTo && s.outside.bgr.empty()) s.outside = LastFrame();
      if (tick == kFirstPersonAt && s.firstPerson.bgr.empty()) s.firstPerson = LastFrame();
      // Every frame of the turn, and the frames of the chase view, are grabbed.
      const bool turning = tick >= kTurnFrom && tick < kTurnFrom + kTurnTicks;
      const bool chasing = tick >= kChaseOn + 2 && tick < kChaseOff;
      if (grab->record != u8(turning || chasing)) {
        grab->record = turning || chasing;
        QTask_Call(&grab->header, ParamEvent_LevelLoaded(), nullptr);
      }
      if (tick >= kTurnFrom + kTurnTicks && phase < kTurnFrom + kTurnTicks) {
        turnFrames = TakeGrabs("turn");
        phase = kTurnFrom + kTurnTicks;
      }
      if (tick >= kChaseOff && phase < kChaseOff) {
        chaseFrames = TakeGrabs("chase");
        phase = kChaseOff;
      }
      if (GameTask* g = Game_GetGame(); g && chasing)
        s.chaseSeen = s.chaseSeen || HumanCamera_GetMode(g->humanCamera) == 2;
      QTask* hand = ItemSlot_Get(&h->items, 0);
      if (tick >= kFireFrom && tick < kSelectFrom && hand) {
        if (GunShot* shot = reinterpret_cast<GunShot*>(QTaskHandle_Get(Gun_Of(hand)->gunShot)))
          s.tracersSeen = std::max(s.tracersSeen, shot->tracerCount);
        s.clipAfterFire = Gun_Of(hand)->clipRounds;
        i32 holes = 0;
        for (i32 crate : kCrates)
          if (BulletHole* b = BulletHole_FindHolder(Level_GetTaskByID(crate))) holes += b->count;
        s.holesOnCrates = holes;
      }
      if (tick == kThrowFrom - 1) {
        s.handAfterSelect = HandWeaponId(h);
        s.explosionTargetsBefore = Game_GetExplosionTargetList()->count;
      }
      // The thrown grenade: the first Grenade in the running game's ordnance.
      if (tick >= kThrowFrom && !grenade && !s.grenadeFlew) {
        QTaskList* ordnance = Game_GetOrdnanceList();
        for (u32 i = 0; ordnance && i < ordnance->count; ++i)
          if (ordnance->tasks[i]->type == Grenade_GetTypeId()) {
            grenade = QTaskHandle_New(ordnance->tasks[i]);
            s.grenadeFlew = true;
            s.grenadeStart = QTask_As<Grenade>(ordnance->tasks[i])->physics.rigid.dyn.qobj.position;
          }
      }
      if (grenade) {
        if (QTask* g = QTaskHandle_Get(grenade)) {
          const Vec3d at = QTask_As<Grenade>(g)->physics.rigid.dyn.qobj.position;
          s.grenadeRestingTicks = Vec3d_Distance(at, s.grenadeLast) < 1.0 ? s.grenadeRestingTicks + 1 : 0;
          s.grenadeLast = at;
        } else {
          s.grenadeGone = true;
          QTaskHandle_Release(grenade);
          grenade = nullptr;
        }
      }
      if (tick >= kShotsAt && !s.shot) {
        s.shot = true;
        // Standing still, facing the way it started: the belly first, then the head; the body
        // survives both.
        ShootAt(h, 1.15 * kMetre, &s.bellyZone, &s.bellyDamage);
        ShootAt(h, 1.7 * kMetre, &s.headZone, &s.headDamage);
      }
      // Hands that leave the world no longer play their animations nor fire their events: the
      // grenade's states end after the animations' lengths instead of waiting for ever.
      if (tick == kHandsOut && h->view && h->view->handsInWorld) {
        DynCubeTreeRemoveParam remove{Game_GetWorld()};
        QTask_Call(HumanView_Task(h->view), DynCubeTreeEvent_WorldRemove(), &remove);
      }
      const i32 weaponState = HumanPlayer_Of(Human_Task(h))->weaponStates.currentState;
      if (tick > kSecondThrow && weaponState == PlayerWeaponState_Grenade) s.secondThrowStarted = true;
      if (s.secondThrowStarted && weaponState == PlayerWeaponState_Rest) s.secondThrowEnded = true;
      // A flash bang at the player's eye blinds and deafens it.
      if (tick == kFlashAt && h->view) {
        HumanPlayer* player = HumanPlayer_Of(Human_Task(h));
        const f64 at[3] = {h->view->eyePosition.x, h->view->eyePosition.y + kMetre, h->view->eyePosition.z};
        FlashBang_Spawn(at, nullptr, 5 * kMetre);
        s.whiteFlash = player->whiteFlash, s.tinnitus = player->tinnitusLevel;
      }
      if (tick >= kRecordedTicks - 5) Flow_PostEvent(FLOW_EVENT_QUIT);
    };
  }
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  if (grenade) QTaskHandle_Release(grenade);
  ASSERT_TRUE(s.started) << "no player";

  // The loadout: the rifle in the hand with a full clip, rounds and grenades in the pouch, the
  // camera in the player's eye.
  EXPECT_EQ(s.handAtStart, kRifleId);
  EXPECT_EQ(s.clipAtStart, 30);
  EXPECT_EQ(s.pouchAtStart, 120);
  EXPECT_EQ(s.grenadesAtStart, 4);
  EXPECT_EQ(s.cameraMode, 1);
  EXPECT_TRUE(s.bloodDecals);
  EXPECT_FLOAT_EQ(s.firstPersonLens, kHumanViewTanHalfHeight);
  EXPECT_EQ(s.eyeRayFromBody, 0);
  EXPECT_EQ(s.eyeRayPast, 1);

  // The pictures: the body from outside with the rifle in its hand and its shadow under it; the
  // player's own view with the rifle in the hands and the health gauge.
  ASSERT_FALSE(s.outside.bgr.empty());
  ExpectPicture("body_outside", s.outside);
  ASSERT_FALSE(s.firstPerson.bgr.empty());
  ExpectPicture("firstperson_rifle", s.firstPerson);
  // Beyond the pictures, in numbers: the full health gauge is red at the lower left (centred at
  // 6.25 % of the width and 89.6 % of the height), and the ground under the body is darker than
  // the ground beside it.
  ASSERT_EQ(s.firstPerson.width, 1024u);
  const auto gauge = MeanColour(s.firstPerson, 40, 682, 88, 692);
  EXPECT_GT(gauge[0], 2 * gauge[1]) << "the health gauge's fill";
  const auto under = MeanColour(s.outside, 430, 555, 510, 590), beside = MeanColour(s.outside, 650, 555, 730, 590);
  EXPECT_LT(under[1], 0.8 * beside[1]) << "the blob shadow under the body";

  // Drawn while in view, the body was posed anew for each frame, and it kept the number of the
  // last frame that showed it (what tells a brain that its corpse is in sight): the frame in
  // view, and no longer once the camera looked away.
  EXPECT_GE(s.framesInView, 4);
  EXPECT_GE(i32(s.chestPoses.size()), s.framesInView - 1) << "a pose for every frame";
  EXPECT_GE(s.visibleInView, s.frameInView - 1);
  EXPECT_LT(s.visibleAway, s.frameAway - 1);
  EXPECT_GE(s.visibleAway, s.visibleInView);

  // A full circle in the eye: every frame free of the figure; the chase view shows it.
  ASSERT_GE(turnFrames.size(), size_t(kTurnTicks) / 2) << "frames of the turn";
  for (size_t i = 0; i < turnFrames.size(); ++i)
    EXPECT_LT(FigureShare(turnFrames[i]), 0.002) << "turn frame " << i << " shows the figure";
  EXPECT_TRUE(s.chaseSeen);
  ASSERT_FALSE(chaseFrames.empty());
  EXPECT_GT(FigureShare(chaseFrames.back()), 0.01) << "the chase view shows the figure from behind";

  // Turned towards the crates, thirty ticks of fire at 700 rounds a minute: fifteen shots from the
  // clip, with tracers and holes in the crates six metres away.
  EXPECT_GE(s.clipAfterFire, 30 - 16);
  EXPECT_LE(s.clipAfterFire, 30 - 14);
  EXPECT_GT(s.tracersSeen, 0);
  EXPECT_GT(s.holesOnCrates, 0);

  // The grenade in the hand, thrown forward, away from the wall (off the wall it would come
  // back to the player's feet); it came to rest and went off there.
  EXPECT_EQ(s.handAfterSelect, kGrenadeId);
  ASSERT_TRUE(s.grenadeFlew) << "no grenade left the hand";
  EXPECT_TRUE(s.grenadeGone) << "the grenade never went off";
  EXPECT_GT(s.grenadeRestingTicks, 0) << "it went off in flight";
  EXPECT_LT(s.grenadeLast.y - s.grenadeStart.y, -5.0 * kMetre) << "thrown forward";

  EXPECT_TRUE(s.secondThrowStarted);
  EXPECT_TRUE(s.secondThrowEnded) << "the grenade's states waited for events of hands out of the world";

  EXPECT_FLOAT_EQ(s.whiteFlash, 2.0f) << "the flash bang reaches the player's handler";
  EXPECT_FLOAT_EQ(s.tinnitus, 1.0f);

  // The real skeleton's head is where the head-front zone is measured from.
  EXPECT_EQ(s.bellyZone, kHumanZoneTorsoFront);
  EXPECT_EQ(s.headZone, kHumanZoneHeadFront);
  EXPECT_GT(s.bellyDamage, 0.0f);
  EXPECT_LT(s.bellyDamage, 0.01f) << "the belly takes the torso's factor";
  EXPECT_GT(s.headDamage, 0.4f) << "the head takes the head's factor";
}

}  // namespace
