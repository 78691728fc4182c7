/*
 * Defines the player's task type, fills its tuning tables from a script and runs the player's
 * tick. HumanPlayer_DefineType comes first: it resets the tables in g_player, sets the handlers
 * and registers the script functions that HumanPlayer_LoadParameters then needs. Create copies the
 * damage and ammunition limits out of those tables, so a player made before the script ran keeps
 * the earlier values. Each input frame enters at HumanPlayer_OnInputFrame and goes through
 * HumanPlayer_Update, which turns it into weapon requests and condition bits, steps both state
 * tables, moves the body and then updates eye, weapon and fading effects.
 */
#include "humans/humanplayer.h"

#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/file.h"
#include "core/level/itemslots.h"
#include "core/level/param_decl.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "humans/humanplayerstates.h"
#include "humans/humanplayeruse.h"
#include "humans/humanplayerweapon.h"
#include "humans/humanuse.h"
#include "humans/humanview.h"
#include "humans/playeroverlay.h"
#include "humans/humanweapon.h"
#include "platform/settings.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubetree.h"
#include "world/world.h"

namespace {

constexpr const char* kScriptPath = "LOCAL:humanplayer/humanplayer.qsc";
constexpr i16 kPlayerHierarchy = 1;
constexpr u32 kStartAnimation = 2;
// The fades are amounts per tick at 30 ticks a second: a full tinnitus level takes 150 ticks, or 5
// seconds, to die away, and a full hit flash 45 ticks, or 1.5 seconds.
constexpr f32 kTinnitusFade = 1.0f / 150.0f;
constexpr f32 kHitFlashFade = 1.0f / 45.0f;
constexpr f32 kWhiteFlashFadeBright = 1.0f / 60.0f;
constexpr f32 kWhiteFlashFadeDim = 1.0f / 90.0f;

// State shared by all players of the type. The undefined type id also marks the module as not set
// up, which HumanPlayer_Shutdown tests.
struct {
  u16 type = kQTaskTypeUndefined;
  QTaskList* list = nullptr;
  ParamList* params = nullptr;
  HumanPlayerTables tables{};
  HumanHitZoneRow zones[kHumanHitZones]{};
} g_player;

// HumanPlayer_DefineType pairs these names with their functions by index, and HumanPlayer_Shutdown
// walks indices 3 to 0, so a new name needs a change in both.
const char* const kScriptFunctions[] = {"DefineHumanPlayerGeneral", "DefineHumanPlayerWeaponCycle",
                                        "DefineHumanPlayerWeaponCategory", "DefineHumanPlayerAmmoLimit"};

// GetChannelInfo answers a query with the row at the asked index, so the order of the rows is part
// of the interface.
const AnimChannelInfo kChannelInfo[kHumanPlayerChannelInfoRows] = {
    {"Analog X", 0, 0, 1},         {"Analog Y", 0, 0, 1},
    {"Left", 0, 0, 1},             {"Right", 0, 0, 1},
    {"Up", 0, 0, 1},               {"Down", 0, 0, 1},
    {"Fire", 0, 0, 1},             {"Alternate fire", 0, 0, 1},
    {"Reload", 0, 0, 1},           {"Activate", 0, 0, 1},
    {"Crouch", 0, 0, 1},           {"Jump", 0, 0, 1},
    {"Next weapon", 0, 0, 1},      {"Peek", 0, 0, 1},
    {"Activate map computer", 0, 0, 1},
    {"Weapon select", 0, 0, 100},  {"Zoom in", 0, 0, 1},
    {"Zoom out", 0, 0, 1},         {"Zoom reset", 0, 0, 1},
    {"Toggle third person", 0, 0, 1},
    {"Toggle fly", 0, 0, 1},
};

// Clearing the handle after its release makes a second call on it harmless.
void ReleaseHandle(QTaskHandle& handle) {
  if (handle) QTaskHandle_Release(handle);
  handle = nullptr;
}

// The game's world goes first and the current world is the fallback; the result can still be null,
// which Create and Delete both test for.
World* CurrentWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

void SetScriptResult(ScriptValue* out) {
  out->intValue = 1;
  out->realValue = 1.0;
  out->stringValue = "";
}

// ---- The definition script's functions ----

ScriptValue* DefineGeneral(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // The values land straight in the shared tables. A body that has already copied one, such as its
  // damage limit in Create, does not see a later change to it.
  HumanPlayerTables& t = g_player.tables;
  const u32 given = args->count < kHumanPlayerGeneralArgs ? args->count : kHumanPlayerGeneralArgs;
  if (args->count < kHumanPlayerGeneralArgs)
    Sys_Warning("DefineHumanPlayerGeneral: %u of %u values given, the rest stay as they were", args->count,
                kHumanPlayerGeneralArgs);
  // A short call changes only the values it gives.
  auto real = [&](u32 i, f32& field, f64 scale) {
    // An argument that was not given is never read, so the field keeps its value from
    // HumanPlayer_ResetTables or from an earlier call.
    if (i < given) field = f32(Script_GetRealArg(args, i) * scale);
  };
  real(0, t.walkSpeedFactor, 1.0);
  // The speeds come in km/h and are stored as units per tick: 10 becomes about 379.3.
  real(1, t.jumpSpeed, 4096000.0 * 9.259259e-6);
  real(2, t.jumpLift, 4096000.0 * 9.259259e-6);
  real(3, t.airControl, 4096000.0 * 9.259259e-6);
  // Metres become world units at 4096 a metre, so 0.5 is stored as 2048.
  real(4, t.leanDistance, 4096.0);
  real(5, t.peekHeight, 4096.0);
  // Seconds become whole ticks, the fraction cut off: 0.25 gives 7.5 and is stored as 7.
  if (6 < given) t.peekTicks = i32(Script_GetRealArg(args, 6) * 30.0);
  real(7, t.damageLimit, 1.0);
  real(8, t.fenceShockDamage, 1.0);
  // The zone factors follow from argument 9 on. Only the factor of a row is replaced; its
  // animation values stay as HumanPlayer_ResetTables set them.
  for (u32 z = 0; z < kHumanHitZones; ++z) real(9 + z, g_player.zones[z].factor, 1.0);
  SetScriptResult(out);
  return out;
}

ScriptValue* DefineWeaponCycle(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  HumanPlayerTables& t = g_player.tables;
  u32 n = args->count;
  // The clamp comes before the copy because weaponCycle has room for just kHumanPlayerCycleMax
  // ids.
  if (n > kHumanPlayerCycleMax) {
    Sys_Warning("DefineHumanPlayerWeaponCycle: %u weapon ids, only the first %u are kept", n, kHumanPlayerCycleMax);
    n = kHumanPlayerCycleMax;
  }
  for (u32 i = 0; i < n; ++i) t.weaponCycle[i] = Script_GetIntArg(args, i);
  t.weaponCycleCount = i32(n);
  SetScriptResult(out);
  return out;
}

ScriptValue* DefineWeaponCategory(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // The arguments are one flat run of groups, each a count followed by that many ids, and next is
  // the read position across all of them. For example 2, 10, 11, 1, 12 gives the first category
  // {10, 11}, the second {12} and leaves the others empty.
  u32 next = 0;
  for (u32 c = 0; c < kHumanPlayerCategories; ++c) {
    HumanPlayerCategory& cat = g_player.tables.weaponCategories[c];
    // Each category is emptied first, so a call replaces the earlier categories completely, even
    // those it does not reach.
    cat = HumanPlayerCategory{};
    if (next >= args->count) continue;  // the call ended early: no ids
    i32 n = Script_GetIntArg(args, next++);
    if (n < 0) n = 0;
    // Ids beyond the category's capacity are still stepped over; otherwise the next category would
    // take one of them for its count.
    for (i32 i = 0; i < n; ++i, ++next) {
      if (next >= args->count) break;
      if (u32(i) < kHumanPlayerCategoryMax) cat.ids[cat.count++] = Script_GetIntArg(args, next);
    }
    if (u32(n) > kHumanPlayerCategoryMax)
      Sys_Warning("DefineHumanPlayerWeaponCategory: category %u names %d weapons, only the first %u are kept", c + 1,
                  n, kHumanPlayerCategoryMax);
  }
  SetScriptResult(out);
  return out;
}

ScriptValue* DefineAmmoLimit(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  HumanPlayerTables& t = g_player.tables;
  // The arguments are pairs of ammunition id and maximum. The division drops an unpaired last one:
  // 5 arguments give 2 limits.
  u32 pairs = args->count / 2;
  if (pairs > kHumanPlayerAmmoLimitMax) {
    Sys_Warning("DefineHumanPlayerAmmoLimit: %u limits, only the first %u are kept", pairs, kHumanPlayerAmmoLimitMax);
    pairs = kHumanPlayerAmmoLimitMax;
  }
  for (u32 i = 0; i < pairs; ++i)
    t.ammoLimits[i] = {Script_GetIntArg(args, 2 * i), Script_GetIntArg(args, 2 * i + 1)};
  t.ammoLimitCount = i32(pairs);
  SetScriptResult(out);
  return out;
}

// The flag lives in the tables that HumanPlayer_ResetTables clears, so the option has to be
// scanned after the reset, as HumanPlayer_DefineType does.
void OnUnlimitedAmmo(const char*) { g_player.tables.unlimitedAmmo = 1; }

// ---- Handlers ----


void Create(QTask* t, void* param) {
  // The shared body is built first. The memset below starts behind it, so it leaves the Human part
  // alone, but it must stay ahead of every write to the player's own fields, including the weapon
  // state table.
  Human_Create(t, param);
  HumanPlayer* p = HumanPlayer_Of(t);
  Human* h = &p->human;
  // The record's tail after the body is set below; start it from zero.
  std::memset(reinterpret_cast<u8*>(p) + sizeof(Human), 0, sizeof(HumanPlayer) - sizeof(Human));
  QTaskList_Add(g_player.list, t);
  h->groundCheck = 1;
  h->wallCheck = 1;
  h->bodyCheck = 1;

  World* w = CurrentWorld();
  // A level read without a running world (the content tools) gets a body without a skeleton.
  if (w) BoneDynCubeObj_Init(w, &h->bone, kPlayerHierarchy, nullptr);
  // The starting animation is posed at once, so that the bones hold a real pose when they are
  // copied to upperBodySource and before the body enters the world's tree.
  Human_PlayAnimation(h, kStartAnimation, 0, 0.0f);
  Human_EvaluatePose(h);
  if (h->bone.bones.bones) std::memcpy(h->upperBodySource, h->bone.bones.bones, sizeof h->upperBodySource);

  if (w) DynCubeTree_Insert(w, &h->bone.dyn, &Human_Position(h), h->bone.radius, kDynCubeCategoryObject);
  if (h->view) HumanView_InsertHands(h->view);

  // A body that answers with no pouch skips the loop and goes without limits.
  AmmoPouch* pouch = HumanPlayer_GetPouch(h);
  const HumanPlayerTables& tables = g_player.tables;
  for (i32 i = 0; pouch && i < tables.ammoLimitCount; ++i)
    AmmoPouch_SetMax(pouch, tables.ammoLimits[i].ammoId, tables.ammoLimits[i].maximum);

  StateTable_Init(&h->bodyStates, HumanPlayer_BodyStep, PlayerBodyStateTable, PlayerBodyState_Stand, 0, nullptr);
  h->animationSlots = const_cast<HumanAnimationSlot*>(PlayerAnimationSlotTable);
  Human_InitDamage(h, g_player.zones);
  // Set after Human_InitDamage, so that the script's limit is the one that stands.
  h->damage.damageLimit = tables.damageLimit;
  StateTable_Init(&p->weaponStates, HumanPlayer_WeaponStep, PlayerWeaponStateTable, PlayerWeaponState_Rest, 0,
                  nullptr);

  // With -1 here the first HumanPlayer_UpdateWeaponCycle acts as if the next-weapon key were
  // pressed, and its first step lands on entry 0. That is how a new player gets a weapon request
  // without any input.
  p->cyclePosition = -1;
  p->requestedWeapon = -1;
  p->lastCategory = -1;
  p->climbMarker = -1.0f;
}

void Delete(QTask* t, void* param) {
  HumanPlayer* p = HumanPlayer_Of(t);
  Human* h = &p->human;
  // All of this uses the player's record, so Human_Delete comes last.
  for (QTaskHandle* handle :
       {&p->killer, &p->actionSound, &p->slideSound, &p->tinnitusSound, &p->heldBeforeBinoculars})
    ReleaseHandle(*handle);
  QTaskList_Remove(g_player.list, t);
  BoneDynCubeObj_DestroyBones(&h->bone);
  World* w = CurrentWorld();
  // The body is taken out of the tree only while it has a node there; a player created without a
  // world was never inserted.
  if (w && h->bone.dyn.node) DynCubeTree_Remove(w, &h->bone.dyn);
  Human_Delete(t, param);
}

void WorldRemove(QTask* t, void* param) {
  // An open map computer is closed first, even when the body has already left the world.
  if (Computer_GetCurrent()) Computer_DeleteCurrent();
  Human* h = Human_Of(t);
  // The flag makes a repeated removal do nothing.
  if (!h->inWorld) return;
  h->inWorld = 0;
  // This handler replaces the inherited one for the type, so the base type's removal is looked up
  // and called by hand.
  if (QTaskHandler parent = QTask_GetHandler(BoneDynCubeObj_GetTypeId(), DynCubeTreeEvent_WorldRemove()))
    parent(t, param);
}

void GetDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_player.params; }

void GetChannelInfo(QTask*, void* param) {
  auto* q = static_cast<AnimChannelInfoQuery*>(param);
  // An index outside the table is answered with null; the sign is tested before the cast to
  // unsigned.
  q->out = q->index >= 0 && u32(q->index) < kHumanPlayerChannelInfoRows ? &kChannelInfo[q->index] : nullptr;
}

bool Pressed(const Human* h, u32 channel) { return InputFrame_IsPress(h->currentFrame, h->previousFrame, channel); }

// The channel bits that both tables share: movement, fire, reload, use, crouch and jump.
u32 ChannelBits(const InputFrame& f) {
  // The shift relies on the condition bits following one another in the same order as the channels
  // from MoveLeft to Jump.
  u32 bits = 0;
  for (u32 c = InputChannel_MoveLeft; c <= InputChannel_Jump; ++c)
    if (InputFrame_IsOn(f, c)) bits |= PlayerCondition_MoveLeft << (c - InputChannel_MoveLeft);
  return bits;
}
// Bits 5 to 14, the ones ChannelBits fills. HumanPlayer_WeaponStep clears them before setting the
// new ones, so a channel added to that range needs its bit here too, or it would stay set after
// release.
constexpr u32 kChannelBitsMask = 0x7FE0;


// Gives -1 for an empty hand and for a task without a weapon definition, so callers can compare
// ids without a null test.
i32 WeaponId(QTask* weapon) {
  const WeaponType* def = weapon ? WeaponType_FromTask(weapon) : nullptr;
  return def ? def->weaponId : -1;
}

// A weapon is carried when it hangs as a child task under the body. Negative ids, the mark for no
// weapon, are turned away before the search.
bool Carries(Human* h, i32 id) { return id >= 0 && WeaponType_FindChildTask(Human_Task(h), id); }

}  // namespace

// ---- What the map computer reads of its carrier ----

namespace {

// The computer hangs under whatever body opened it; only a body has an eye and an input frame.
Human* Carrier(QTask* carrier) {
  return carrier && QTaskType_IsA(carrier->type, Human_GetTypeId()) ? Human_Of(carrier) : nullptr;
}

}  // namespace

void HumanPlayer_GetComputerEye(QTask* carrier, Vec3d* position, Mat3* orientation) {
  const Human* h = Carrier(carrier);
  if (!h || !h->view) return;
  HumanView_GetPosition(position, h->view);
  HumanView_GetOrientation(orientation, h->view);
}

void HumanPlayer_GetComputerMotion(QTask* carrier, f32* dx, f32* dy) {
  const Human* h = Carrier(carrier);
  *dx = h ? h->currentFrame.channels[InputChannel_AnalogX] : 0.0f;
  *dy = h ? h->currentFrame.channels[InputChannel_AnalogY] : 0.0f;
}

// ---- The tables ----

void HumanPlayer_ResetTables() {
  // This clears everything, the UnlimitedAmmo flag and all weapon lists included.
  g_player.tables = HumanPlayerTables{};
  // Before a script says otherwise: the animation's own pace and the damage limit of every body.
  g_player.tables.walkSpeedFactor = 1.0f;
  g_player.tables.damageLimit = 1.0f;
  static const i32 kLimbHits[4] = {93, 97, 95, 96};
  for (u32 z = 0; z < kHumanHitZones; ++z) {
    HumanHitZoneRow& row = g_player.zones[z];
    // The division groups the first twelve zones in threes: zones 0 to 2 get hit animation 93, 3
    // to 5 get 97, 6 to 8 get 95, 9 to 11 get 96. From zone 12 on it is 63.
    row = {kHumanZoneFactors[z], {z < 12 ? kLimbHits[z / 3] : 63, 201, 202}};
    // Zones 14, 15 and 16 have one death animation of their own, written into both places; the
    // other zones keep the pair 201 and 202.
    const i32 death = z == 14 ? 215 : z == 15 ? 112 : z == 16 ? 204 : 0;
    if (death) row.values[kPlayerZoneDeathAnimationA] = row.values[kPlayerZoneDeathAnimationB] = death;
  }
}

void HumanPlayer_DefineType() {
  HumanPlayer_ResetTables();
  // The type derives from Human, whose type must therefore be defined before this runs.
  g_player.type = QTaskType_Define("HumanPlayer", sizeof(HumanPlayer), Human_GetTypeId(), 0);
  const u16 t = g_player.type;
  QTaskType_SetClassFlags(t, 1);
  g_player.list = QTaskList_Create(kHumanPlayerListCapacity);
  QTaskType_SetHandler(t, QTaskEvent_Create, Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, Human_Run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Delete);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldRemove(), WorldRemove);
  QTaskType_SetHandlerIfAllocated(t, ParamEvent_GetDeclarations(), GetDeclarations);
  QTaskType_SetHandlerIfAllocated(t, ParamEvent_LevelLoaded(), Human_LevelLoaded);
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_ApplyChannels(), HumanPlayer_OnInputFrame);
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_GetChannelInfo(), GetChannelInfo);
  HumanPlayer_SetHarmHandlers(t);
  // The player declares nothing of its own: a level gives it exactly a Human's parameters.
  g_player.params = ParamList_Grow(Human_GetParamDecl(), 1);
  Script_RegisterIntFunction(kScriptFunctions[0], DefineGeneral, 0, -1);
  Script_RegisterIntFunction(kScriptFunctions[1], DefineWeaponCycle, 0, -1);
  Script_RegisterIntFunction(kScriptFunctions[2], DefineWeaponCategory, 0, -1);
  Script_RegisterIntFunction(kScriptFunctions[3], DefineAmmoLimit, 0, -1);
  App_ScanOption("UnlimitedAmmo", OnUnlimitedAmmo);
}

void HumanPlayer_Shutdown() {
  // Covers both a shutdown without a definition and a second shutdown.
  if (g_player.type == kQTaskTypeUndefined) return;
  for (int i = 3; i >= 0; --i) Script_UnregisterSymbol(kScriptFunctions[i]);
  ParamList_Free(g_player.params);
  g_player.params = nullptr;
  QTaskList_Destroy(g_player.list);
  g_player.list = nullptr;
  QTaskType_Undefine(g_player.type);
  g_player.type = kQTaskTypeUndefined;
}

void HumanPlayer_LoadParameters() {
  // The player's tables are no option: a game without them is fatal, as a broken file is.
  ScriptRecord* script = Script_Load(kScriptPath);
  if (!script) Sys_Fatal("HumanPlayer_LoadParameters: Couldn't load script \"%s\"", kScriptPath);
  // Running the script calls the registered Define functions, which copy their values into
  // g_player, so the script can be unloaded straight afterwards.
  Script_Run(script);
  Script_Unload(script);
}

u16 HumanPlayer_GetTypeId() { return g_player.type; }
f32 HumanPlayer_GetWalkSpeedFactor() { return g_player.tables.walkSpeedFactor; }
QTaskList* HumanPlayer_GetList() { return g_player.list; }
HumanPlayerTables* HumanPlayer_GetTables() { return &g_player.tables; }
HumanHitZoneRow* HumanPlayer_GetHitZoneTable() { return g_player.zones; }

// ---- The tick ----

void HumanPlayer_OnInputFrame(QTask* t, void* param) {
  Human* h = Human_Of(t);
  // The frame has to be stored first, since the update reads its channels and compares them with
  // the previous frame to find key presses.
  Human_ReceiveChannels(h, static_cast<const AnimChannelRecord*>(param)->values);
  HumanPlayer_Update(h);
}

void Human_CheckDeath(Human* h) {
  // Reaching the limit is enough: with a limit of 1.0, damage of exactly 1.0 kills. Nothing here
  // takes dead back.
  if (h->damage.damageTaken < h->damage.damageLimit || Game_IsDamageDisabled()) return;
  h->dead = 1;
  h->bodyStates.word |= HumanCondition_Killed;
}

void HumanPlayer_Update(Human* h) {
  HumanPlayer* p = HumanPlayer_Of(h);
  QTask* task = Human_Task(h);
  // Death, ground motion and use are settled before the state tables step, so a killed bit set
  // here is seen by the body table in the same tick.
  Human_CheckDeath(h);
  Human_UpdateGroundMotion(h);
  Human_UpdateUse(h);
  // While a map computer is open the weapon keys are ignored. The category keys go first because
  // they write the weapon-select channel that the cycle then reads.
  if (!Computer_GetCurrent()) {
    HumanPlayer_UpdateCategoryKeys(p);
    HumanPlayer_UpdateWeaponCycle(p, 0);
  }
  StateTable_Step(&h->bodyStates, task);
  StateTable_Step(&p->weaponStates, task);
  if (Pressed(h, InputChannel_ToggleWalkRun)) p->walkMode = !p->walkMode;
  // Each special movement is updated from the tick its request is set, through to the end of its
  // on-flag. They come after the state tables, so a request made by a state takes effect at once.
  if (p->ladderRequest || p->onLadder) HumanPlayer_UpdateLadder(p);
  if (p->fenceRequest || p->onFence) HumanPlayer_UpdateFence(p);
  if (p->hangRequest || p->onHang) HumanPlayer_UpdateWireHang(p);
  if (p->slideRequest || p->onSlide) HumanPlayer_UpdateWireSlide(p);

  Human_UpdateHeading(h);
  HumanView_UpdateAngles(h->view, task);
  h->poseDirty = 1;
  if (h->bone.bones.bones) BoneObj_GetRootMotion(&h->rootOffset.x, &h->rootMotion.x, &h->bone.bones);
  // Scaling comes before the turn into the world; an animation flagged as unscaled keeps its own
  // pace.
  if (!h->rootMotionUnscaled) h->rootMotion *= g_player.tables.walkSpeedFactor;
  const Mat3& m = h->bone.orientation;
  // A copy is needed because each row of the product reads all three old components while
  // rootMotion is being overwritten.
  const Vec3f r = h->rootMotion;
  h->rootMotion = {m.m[0][0] * r.x + m.m[0][1] * r.y + m.m[0][2] * r.z,
                   m.m[1][0] * r.x + m.m[1][1] * r.y + m.m[1][2] * r.z,
                   m.m[2][0] * r.x + m.m[2][1] * r.y + m.m[2][2] * r.z};
  Human_FireAnimTriggers(h);
  // An attached body takes its position from its carrier and skips the physics for this tick.
  if (h->attachTask) Human_UpdateAttachedPosition(h);
  else Human_UpdatePhysics(h);

  // From here on everything works with the position after the move: the eye, the weapon and the
  // pickup test.
  HumanView_Update(h->view, task);
  Human_UpdateWeapon(h);
  Human_NotifyProximityObjects(h);
  HumanPlayer_TouchPickups(p);
  Human_PlayFootstep(h);
  HumanPlayer_UpdateTinnitus(p);
  HumanPlayer_FadeHitFlash(p);
  HumanPlayer_FadeWhiteFlash(p);
  HumanPlayer_CountShockDelay(p);
}

void HumanPlayer_WeaponStep(StateTableRunner* r, QTask* owner) {
  Human* h = Human_Of(owner);
  // The input bits are rebuilt every tick and the other bits of the word are kept. When fire is
  // let go its bit is cleared here and not set again below.
  u32 bits = r->word & ~u32(kChannelBitsMask | PlayerCondition_AnimEnded | PlayerCondition_Peek);
  bits |= ChannelBits(h->currentFrame);
  if (InputFrame_IsOn(h->currentFrame, InputChannel_Peek)) bits |= PlayerCondition_Peek;
  if (Human_IsViewAnimationDone(h)) bits |= PlayerCondition_AnimEnded;
  r->word = bits;
}

void HumanPlayer_UpdateCategoryKeys(HumanPlayer* p) {
  Human* h = &p->human;
  i32 category = -1;
  // With several category keys pressed in the same tick, the highest one wins.
  for (u32 k = 0; k < kHumanPlayerCategories; ++k)
    if (Pressed(h, InputChannel_WeaponCategory1 + k)) category = i32(k);
  if (category < 0) return;
  if (category != p->lastCategory) p->categoryPosition = 0;
  const HumanPlayerCategory& cat = g_player.tables.weaponCategories[category];
  // Repeated presses walk through the category, passing over what is not carried. With ids {10,
  // 11, 12} and 11 missing, the first press picks 10 and leaves position 1; the second skips 11,
  // picks 12 and wraps to position 0. The count bounds the search when nothing is carried.
  for (i32 tries = 0; tries < cat.count; ++tries) {
    if (p->categoryPosition < 0 || p->categoryPosition >= cat.count) p->categoryPosition = 0;
    const i32 id = cat.ids[p->categoryPosition];
    p->categoryPosition = (p->categoryPosition + 1) % cat.count;
    if (Carries(h, id)) {
      // The choice is handed on through the frame, as if the weapon had been selected directly, so
      // the ammunition test in HumanPlayer_UpdateWeaponCycle applies to it too.
      h->currentFrame.channels[InputChannel_WeaponSelect] = f32(id);
      break;
    }
  }
  p->lastCategory = category;
}

void HumanPlayer_UpdateWeaponCycle(HumanPlayer* p, u8 force) {
  Human* h = &p->human;
  const HumanPlayerTables& t = g_player.tables;
  const i32 current = WeaponId(ItemSlot_Get(&h->items, 0));
  i32 step = 0;
  if (p->cyclePosition == -1 || force || Pressed(h, InputChannel_NextWeapon)) step = 1;
  // The previous-weapon key overrides a forward step from the same tick.
  if (Pressed(h, InputChannel_PrevWeapon)) step = -1;

  i32 id = -1;
  bool found = false;
  if (step) {
    // After the binoculars a step in either direction returns to the remembered weapon instead of
    // moving along the cycle. The handle is used up, so the next press cycles normally.
    if (p->heldBeforeBinoculars) {
      // A remembered weapon that is gone reads as id -1.
      id = WeaponId(QTaskHandle_Get(p->heldBeforeBinoculars));
      ReleaseHandle(p->heldBeforeBinoculars);
      found = id != -1;
    } else {
      // A position left from a longer cycle starts from the end of this one.
      if (p->cyclePosition >= t.weaponCycleCount) p->cyclePosition = t.weaponCycleCount - 1;
      // Tries each entry at most once, wrapping at both ends. In a cycle of 4 at position 3, a
      // forward step tries 0, 1, 2 and then 3 itself. An empty cycle skips the loop.
      for (i32 tries = 0; tries < t.weaponCycleCount && !found; ++tries) {
        p->cyclePosition += step;
        if (p->cyclePosition >= t.weaponCycleCount) p->cyclePosition = 0;
        if (p->cyclePosition < 0) p->cyclePosition = t.weaponCycleCount - 1;
        const i32 candidate = t.weaponCycle[p->cyclePosition];
        QTask* weapon = WeaponType_FindChildTask(Human_Task(h), candidate);
        if (weapon && HumanPlayer_HasUsableAmmo(weapon)) {
          id = candidate;
          found = true;
        }
      }
    }
  }
  if (!found) {
    // A damaged recording may carry any number here: outside the ids it selects nothing.
    const f32 select = h->currentFrame.channels[InputChannel_WeaponSelect];
    // A NaN fails both comparisons, and the upper bound keeps the conversion to an integer in
    // range.
    id = select >= 0.0f && select < 65536.0f ? i32(select) : -1;
    if (QTask* weapon = id >= 0 ? WeaponType_FindChildTask(Human_Task(h), id) : nullptr) {
      if (HumanPlayer_HasUsableAmmo(weapon)) {
        // The cycle position follows a direct selection, so the next step goes on from that
        // weapon. If the id is in the cycle twice, the later place counts; if it is not there, the
        // position stays.
        for (i32 i = 0; i < t.weaponCycleCount; ++i)
          if (t.weaponCycle[i] == id) p->cyclePosition = i;
      } else {
        id = -1;
      }
    }
  }
  // Nothing found (-1), a weapon not carried and the one already in hand all end here, leaving an
  // earlier request untouched.
  if (id == current || !Carries(h, id)) return;
  p->requestedWeapon = id;
}

bool HumanPlayer_HasUsableAmmo(QTask* weapon) {
  i32 ammo[2] = {0, 0};
  ItemSlot_GetAmmo(weapon, ammo);
  // Both counts together decide, so an empty first count with 30 in the second is still usable.
  // Only at a sum of zero does the definition have a say.
  if (ammo[0] + ammo[1] != 0) return true;
  const WeaponType* def = WeaponType_FromTask(weapon);
  return def && def->usableWhenEmpty;
}

void HumanPlayer_TouchPickups(HumanPlayer* p) {
  Human* h = &p->human;
  QTaskList* list = Game_GetPickupList();
  const int event = GameEvent_PickupTouch();
  // A dead body collects nothing.
  if (h->dead || !list || event < 0) return;
  PickupTouchRecord r{Human_Task(h), Human_Position(h)};
  // A pickup taken leaves the list, its last entry moving into its place: that entry is
  // asked next.
  for (u32 i = 0; i < list->count;) {
    QTask* pickup = list->tasks[i];
    QTask_Call(pickup, event, &r);
    // With pickups A, B, C and A taken, C moves to index 0; the entry differs from A, so the index
    // stays and C is asked next, then B. Stepping on regardless would miss C.
    if (i < list->count && list->tasks[i] == pickup) ++i;
  }
}

void HumanPlayer_UpdateTinnitus(HumanPlayer* p) {
  // The fade comes before the clamp, so a level pushed above 1 is cut to 1 and the value passed on
  // is always from 0 to 1. The clamp also gives an exact 0 for the test below.
  p->tinnitusLevel -= kTinnitusFade;
  if (p->tinnitusLevel < 0.0f) p->tinnitusLevel = 0.0f;
  if (p->tinnitusLevel > 1.0f) p->tinnitusLevel = 1.0f;
  QTask* sound = QTaskHandle_Get(p->tinnitusSound);
  if (p->tinnitusLevel > 0.0f && !sound) {
    // The sound may have ended by itself while the level is still up. The stale handle is released
    // before a new sound is made; if that fails, the next tick tries again.
    ReleaseHandle(p->tinnitusSound);
    sound = HumanPlayer_CreateEyeSound(&p->human, "earcandy");
    if (sound) p->tinnitusSound = QTaskHandle_New(sound);
  } else if (p->tinnitusLevel == 0.0f && sound) {
    SoundSys_Stop(sound);
    ReleaseHandle(p->tinnitusSound);
    sound = nullptr;
  }
  if (sound) SoundSys_SetLevels(sound, -1.0f, p->tinnitusLevel);
}

void HumanPlayer_FadeHitFlash(HumanPlayer* p) {
  // The corners fade independently: one at 0.5 is gone after 23 ticks, the last step being cut off
  // at 0.
  for (f32& a : p->hitFlash) {
    if (a == 0.0f) continue;
    a -= kHitFlashFade;
    if (a < 0.0f) a = 0.0f;
  }
}

void HumanPlayer_FadeWhiteFlash(HumanPlayer* p) {
  if (p->whiteFlash == 0.0f) return;
  // A flash may start above 1 and falls faster there: from 1.5 it takes about 30 ticks to reach 1
  // and then about 90 more to vanish.
  p->whiteFlash -= p->whiteFlash >= 1.0f ? kWhiteFlashFadeBright : kWhiteFlashFadeDim;
  if (p->whiteFlash < 0.0f) p->whiteFlash = 0.0f;
}

void HumanPlayer_CountShockDelay(HumanPlayer* p) {
  if (p->shockDelay != 0) --p->shockDelay;
}

QTask* HumanPlayer_CreateEyeSound(Human* h, const char* name) {
  return SoundSys_CreateSound(h->view ? HumanView_Task(h->view) : Human_Task(h), name);
}

AmmoPouch* HumanPlayer_GetPouch(Human* h) {
  AmmoPouch* pouch = nullptr;
  const int event = AmmoPouch_GetEventId();
  // The event id is checked for range before the handler lookup. Without a handler the call is
  // skipped and the result stays null.
  if (event >= 0 && event < 255 && QTask_GetHandler(Human_Task(h)->type, event)) QTask_Call(Human_Task(h), event, &pouch);
  return pouch;
}
