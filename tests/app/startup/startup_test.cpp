/*
 * Holds the start table to a handwritten start order, first by reading the rows and then by
 * running them. The order is written as text per layer and flattened into one list, in which an
 * entry's index is its place. FullStartAndStop runs a whole start and stop with a trace hook set
 * and stderr captured, and samples the task types and events while the program is up. The tests
 * then compare the trace with the table, the type ids with the order, and one run with another.
 * The trace lives in a global that is cleared at the beginning of every run.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/task.h"

namespace {

// Headless: no window system and no sound server, whose libraries would print on their own.
const bool kHeadless =
    (setenv("SDL_VIDEODRIVER", "dummy", 0), setenv("SDL_AUDIODRIVER", "dummy", 1), true);

// The whole start order, every entry at its place and in its layer: the task types a start
// function defines, or the start function itself. Rows of the table must follow it exactly.
struct OrderLayer {
  StartupLayer layer;
  // Names separated by blanks. The adjacent string literals are joined as they stand, so every
  // piece except the last has to end in a blank, or two names fuse into one.
  const char* entries;
};
// A start step added to the table needs its entry here too, at the same place and in the same
// layer, otherwise the row check reports it as not in the order. Names are looked up by their
// first match, so each should stand here once.
const OrderLayer kFullOrder[] = {
    {StartupLayer::Platform,
     "App_ResetErrorHooks App_CheckCountry Mem_Init FS_Init LocalDevice_Register RenderMode_Init "
     "Display_Init Resource_Init Palette_Init Texture_Init Audio_Init QVertex_Init Keyboard_Init "
     "Mouse_Init Joypad_Init Viewport_Init TransContext_Init Timer_Reset SortRender_Init "
     "Movie_Init"},
    {StartupLayer::System, "Script_Init"},
    {StartupLayer::Core, "QTask"},
    {StartupLayer::Layer7,
     "QObj QObj_InitViewListeners DynCubeObj BoneObj_Init Light_InitDirectionalPool"},
    {StartupLayer::Layer6, "DynCubeTree_InitEvents AreaGrid_Init"},
    {StartupLayer::Layer5,
     "QCube_Init TerrainMesh_Init WaterMesh_Init Hazinglayers TransparencyList"},
    {StartupLayer::Layer4,
     "Models_Init PointlightDynCubeObj SpotlightDynCubeObj Sky_LoadModel Glow_Init Sprite3D "
     "RigidModelRender_InitD3D RigidDynCubeObj MagicObj BoneRender_Init BoneDynCubeObj "
     "PolyListDynCubeObj SplineObjSegment Shadow ObjectDraw_Init BoneMagicObj Sector "
     "SectorObject SectorInteriorObject MagicObjContainer Rain SkyDome_AddRestoreCallback "
     "ModelRender_InitD3D"},
    {StartupLayer::Layer2,
     "SoundSysController SoundSysDef SoundSysDefParent SoundSysMicrophone SoundDefGroup "
     "SoundDefSound SoundDefGraph SoundDefTriggerOnce Screen ViewportQTask TerraDrawTask "
     "CameraControlTask FreeCamera DebugText FadeOutStart FadeOutEnd GlowTask "
     "ParticleSystemDynCubeObj SpriteParticleSystemDynCubeObj FlashTask LineFilter "
     "WideScreenFilter BandFilter HandiCamFilter Wiring_InstallEngine"},
    {StartupLayer::Layer1, "StateTable_AllocEvent AnimTrigger_Init Lzss_Register"},
    {StartupLayer::EngineList,
     "Particle2DDynCubeObjTask CamTask ButtonState_InitEvent InputPort Sync MenuItemTask "
     "MenuItem PushButton ItemSlots_Init SimBoneDynCubeObj ParamTypes_Init Level Static "
     "Dynamic Idle CameraBase EnumParamTypes_Init LevelScript SkyTask PhysicsObjType_Init "
     "PhysicsObj PhysicsMagicObj EditorRigidObj DiscardTerrain DiscardTerrainArea "
     "CubeModifier AnimTask TagItem TagItemInt32 TagItemReal32 TagItemString16 "
     "TagItemString256 SplineObj SplineObjWaypoint AnimTask_DefineHandlers EditRigidObj "
     "TextureModifier Water EditHazinglayer LODSettings ModelLODSettings "
     "ModelLODSettingsContainer EditRigidObjAttachedToBone CutScene AnimScaleTask "
     "AnimRigidDynCubeObj Graph GraphNode AnimCam AreaActivate Vehicle GlobalLight "
     "GlobalLightKeyframe Dirlight DirlightKeyframe LightmapInfo Lensflare LensflareItem "
     "Container Origo NoiseQTask MoveRigidObj SmoothQTask MipMapControl ScreenGrab FlatSky "
     "FlatSkyLayer FlatWater FlatWaterLayer SoundManager EditCamera LevelTimer "
     "EditorMagicObj AnimSound RainDynCubeObj TerrainLightMap SimpointObjContainer "
     "SimpointObj SplinePathNodeQTask SplinePathDynCubeObj SplinePathGuideQTask HeightMap "
     "ShadowTask GFXCapsViewer"},
    {StartupLayer::AIGraph, "AIGraph"},
    {StartupLayer::GameList,
     "ComputerObject_DefineEvents AIDetection_Init GameMaterial_Define LevelFlow GameOptions_Define Game Flow "
     "EditVariable SubLevel GuardGenerator ConditionalContainer IntroScreen StatusScreen "
     "StatusMessageScreen StatusMessage GameScreen Mission_Init HumanCamera ExplodeObject "
     "Explosion0 FireBall Fragment ExplosionSmoke FlashBang BulletHole AmmoPouch_Init "
     "AmmoType_Init WeaponType_Define WeaponConfigContainer WeaponConfig GunShot Gun "
     "GunCasing GunFlame GunClip GunMovingPart Grenade M203 Mine ProximityMine StationaryGun "
     "GunMP5SD GunM16A2 GunDRAGUNOV GunSPAS12 GunCABarrel GunCAClip BinocularOverlay "
     "BinocularOverlayHolder Binocular Medipack AIStationaryGun AIStationaryGunHolder "
     "KnifeStab Gunx2 AddAmmo AmmoPickup GunPickup GenericPickup Computer ComputerTextItem "
     "ComputerButtonItem ComputerMenu ComputerMap ComputerObjectives ComputerLog "
     "ComputerHilight ComputerObject DefineComputerObjective DefineComputerLimit "
     "ComputerStartup DeathZone HumanAttach HumanView Human HumanWeapon_Init HumanPlayer HumanPlayerInput "
     "HumanSoldier HumanSoldierPistol HumanSoldierRPG HumanSoldierFemale AIDetection_InitHumans PatrolPath "
     "PatrolPathCommand HumanAI HumanAIConfig HumanAIConfigItem AmbientArea GlassShatter "
     "Glass Siren RadarDish Building GenericTBA Door Switch Cabinet Drawer Terminal SCamera "
     "SCameraLens SCameraLensViewCone SCameraControl AlarmControl Ladder Fence Wire "
     "GenericPhysicsObj GenericPhysicsMagicObj Elevator ElevatorFloorIndicator "
     "ExplodeMagicObj SimpointObjGenerator Generator Radio MineField AlarmLight "
     "AlarmLightReflector RotatingObject PlaceExplosiveTBA GunShotEffect Smoke "
     "EnvironmentSound RainEffect Rudder Hatch Gear CockpitShield Plane Heli Wheel "
     "Wheel_InitPhysicsArgs Car Car_InitPhysicsArgs Rotor Afterburner Train Missile HitZone "
     "RocketPod HeliDoor HeliWheel CarDoor CarAI ConditionalSound MenuManager Cursor "
     "MenuWindow ControlsMenu ModelViewBox MenuFrame MenuScreen MenuButton MenuText "
     "MenuTextConditional SlideBar ListBox ToggleBox InputBox AsciiBox ScrollListBox "
     "PictureBox TextBox TypeWriterBox DialogWindow BackgroundFX MenuLoader"},
    {StartupLayer::Last, "Wiring_InstallGame VirModel_SetBaseCount"},
};

// The start steps that have no stop step.
const char* const kNoStop[] = {"App_ResetErrorHooks",
                               "App_CheckCountry",
                               "RenderMode_Init",
                               "Viewport_Init",
                               "TerrainMesh_Init",
                               "Sky_LoadModel",
                               "SkyDome_AddRestoreCallback",
                               "Lzss_Register",
                               "VirModel_SetBaseCount"};

// Carries the layer along with the name, so that after flattening a row can still be checked for
// both by index.
struct Entry {
  StartupLayer layer;
  std::string name;
};

// Splits at any run of whitespace, so no word is ever empty, and a blank text gives an empty list.
// The text must not be null, which holds for a row without a start too, since its entries are
// split before that case is sorted out.
std::vector<std::string> Split(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Joins the layers in start order. The platform's 20 entries take indexes 0 to 19, so Script_Init
// is 20, QTask 21 and QObj 22.
std::vector<Entry> FullOrder() {
  std::vector<Entry> out;
  for (const OrderLayer& l : kFullOrder)
    for (std::string& n : Split(l.entries)) out.push_back({l.layer, n});
  return out;
}

// Returns -1 for a name outside the order. That includes the empty name of a free type record,
// since the order holds no empty word.
int PositionOf(const std::vector<Entry>& order, const std::string& name) {
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i].name == name) return int(i);
  return -1;
}

// Global because Record is a plain function with no object to write to. The flag is true for a
// start and false for a stop.
std::vector<std::pair<std::string, bool>> g_trace;
void Record(const char* function, bool start) { g_trace.emplace_back(function, start); }

// The names and events are sampled between start and stop, the trace and the printed text cover
// both. Each sample has one element per possible id, so the index is the id.
struct RunResult {
  std::vector<std::string> typeNames;  // by id, "" for a free record
  std::vector<bool> eventsInUse;
  std::vector<std::pair<std::string, bool>> trace;
  std::string printed;
};

// The callback runs after the start and before the stop, for checks that need the live task
// system. It may be left out: calling an empty std::function would throw, hence the test before
// the call.
RunResult FullStartAndStop(const std::function<void()>& whileStarted = {}) {
  RunResult r;
  g_trace.clear();
  Startup_SetTraceHook(Record);
  // The platform's start installs the application's error hooks, which print every warning
  // and leak report on standard error: a clean run prints nothing at all.
  testing::internal::CaptureStderr();
  Startup_Start();
  // Copied before the stop, which leaves every type record undefined. Free records are kept as
  // empty names so that later ids don't shift.
  for (int t = 0; t < kQTaskMaxTypes; ++t)
    r.typeNames.push_back(g_QTaskTypes[t].defined ? g_QTaskTypes[t].name : "");
  for (int e = 0; e < kQTaskMaxEvents; ++e) r.eventsInUse.push_back(QTaskEvent_IsInUse(e));
  if (whileStarted) whileStarted();
  // Still inside the capture, so that anything the stop reports ends up in the printed text as
  // well.
  Startup_Stop();
  r.printed = testing::internal::GetCapturedStderr();
  Startup_SetTraceHook(nullptr);
  r.trace = g_trace;
  return r;
}

// Reads the table only and starts nothing. It keeps the index of the last entry covered so far and
// requires each row to begin beyond it.
TEST(Startup, TableRowsFollowTheOrder) {
  const std::vector<Entry> order = FullOrder();
  int last = -1;
  for (const StartupStep& s : Startup_GetSteps()) {
    SCOPED_TRACE(s.startName ? s.startName : s.stopName);
    ASSERT_TRUE(s.start || s.stop);
    EXPECT_EQ(s.start == nullptr, s.startName == nullptr);
    EXPECT_EQ(s.stop == nullptr, s.stopName == nullptr);
    std::vector<std::string> entries = Split(s.entries);
    if (!s.start) {
      // A stop without a start stands for no entry.
      EXPECT_TRUE(entries.empty());
      // Leaves the last index as it was, so a row with only a stop may stand anywhere in the
      // table.
      continue;
    }
    ASSERT_FALSE(entries.empty());
    // The row's entries are consecutive entries of the order, in the row's layer, after the
    // previous row's.
    int first = PositionOf(order, entries[0]);
    // Has to end the test on failure, because the value is used as an index below and -1 would
    // turn into a huge unsigned number.
    ASSERT_GE(first, 0) << entries[0] << " is not in the order";
    EXPECT_GT(first, last) << entries[0] << " is out of order";
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_LT(first + i, order.size());
      EXPECT_EQ(order[first + i].name, entries[i]);
      EXPECT_EQ(order[first + i].layer, s.layer) << entries[i];
    }
    // A row of three entries that begins at 22 sets this to 24, so the next row must begin at 25
    // or later.
    last = first + int(entries.size()) - 1;
    // Only the row's first entry is looked up, so a step listed in kNoStop must open its row. The
    // comparison works both ways: a listed row that has a stop fails, and so does an unlisted row
    // without one.
    bool noStop = std::any_of(std::begin(kNoStop), std::end(kNoStop),
                              [&](const char* n) { return entries[0] == n; });
    EXPECT_EQ(s.stop == nullptr, noStop) << "stop step of " << entries[0];
  }
}

TEST(Startup, FullStartAndStopRunInLayerOrderAndPrintNothing) {
  std::vector<std::string> liveTypes;
  // Starts at a value other than the expected 0, so the check below also fails if the callback
  // never ran.
  u16 base = 0xFFFF;
  const RunResult r = FullStartAndStop([&] {
    base = QTask_GetBaseType();
    for (int t = 0; t < kQTaskMaxTypes; ++t) {
      if (!g_QTaskTypes[t].defined) continue;
      liveTypes.push_back(g_QTaskTypes[t].name);
      // Ids follow definition order: a parent was defined before its child.
      u16 parent = QTaskType_GetParent(u16(t));
      // The base type is the root and has no parent; every other defined type must have a parent
      // with a lower id.
      if (t == base)
        EXPECT_EQ(parent, kQTaskTypeUndefined);
      else
        EXPECT_LT(parent, t) << g_QTaskTypes[t].name;
    }
  });
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(base, 0);
  ASSERT_FALSE(r.typeNames.empty());
  EXPECT_EQ(r.typeNames[0], "QTask");

  // Types named in the order got ids in that order.
  const std::vector<Entry> order = FullOrder();
  int lastPos = -1;
  for (size_t id = 0; id < r.typeNames.size(); ++id) {
    int pos = PositionOf(order, r.typeNames[id]);
    // Start functions may define types under names the order doesn't list; these and the free
    // records are passed over. The strict comparison that follows also catches one listed name
    // defined under two ids.
    if (pos < 0) continue;
    EXPECT_GT(pos, lastPos) << r.typeNames[id];
    lastPos = pos;
  }

  // The nested layers run the rows exactly in table order, and stop them in reverse.
  std::vector<std::pair<std::string, bool>> want;
  // Pointers let the same rows be walked forwards for the starts and backwards for the stops. With
  // rows A (start and stop), B (start only) and C (stop only), the expected trace is A start, B
  // start, C stop, A stop.
  std::vector<const StartupStep*> rows;
  for (const StartupStep& s : Startup_GetSteps()) rows.push_back(&s);
  for (const StartupStep* s : rows)
    if (s->start) want.emplace_back(s->startName, true);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if ((*it)->stop) want.emplace_back((*it)->stopName, false);
  EXPECT_EQ(r.trace, want);

  // The core's stop is the task system's, and the platform's ends with the memory report
  // and, last, the activation callback.
  ASSERT_GE(r.trace.size(), 2u);
  EXPECT_EQ(r.trace[r.trace.size() - 2].first, "Mem_Shutdown");
  EXPECT_EQ(r.trace.back().first, "App_ClearActivateCallback");
  EXPECT_NE(std::find(r.trace.begin(), r.trace.end(),
                      std::make_pair(std::string("QTask_Shutdown"), false)),
            r.trace.end());

  // Nothing is left behind.
  for (int t = 0; t < kQTaskMaxTypes; ++t) EXPECT_FALSE(g_QTaskTypes[t].defined) << t;
  // Asked after the memory system's own stop has run, so the count must remain readable then.
  EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
}

// Both runs share one process, so state left over from the first would show as a shifted id or an
// extra event in the second. Unused slots are compared too, not just the names.
TEST(Startup, TypeIdsAndEventsAreTheSameOnEveryRun) {
  const RunResult a = FullStartAndStop();
  const RunResult b = FullStartAndStop();
  EXPECT_EQ(a.printed, "");
  EXPECT_EQ(b.printed, "");
  EXPECT_EQ(a.typeNames, b.typeNames);
  EXPECT_EQ(a.eventsInUse, b.eventsInUse);
}

}  // namespace
