/*
 * Turns a holder's trigger records into shots and carries a gun from creation to pickup.
 * Gun_OnTrigger calls the type's fire handler, normally Gun_Fire, which checks clip, cooldown and
 * burst count, launches the pellets and sets shotFired; only after a shot do the gunshot event and
 * the recoil follow. Gun_OnRun counts the cooldown down between those calls. A reload takes two
 * requests, the second moving rounds from the holder's pouch. The inWorld flag ties selecting,
 * world events and deletion together. Dropping spawns a pickup and disables the item, and the next
 * run deletes the gun. Gun_Init must come first.
 */
#include "weapons/gun.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/aidetection.h"
#include "ai/aievent.h"
#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/shell/statusscreen.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerweapon.h"
#include "humans/humanweapon.h"
#include "humans/pickup.h"
#include "level/level.h"
#include "render/rigidrender.h"
#include "render/screen/screen.h"
#include "render/screen/viewporttask.h"
#include "weapons/gunhud.h"
#include "weapons/gunshot.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/world.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kTwoPi = 6.2831853f;
constexpr f32 kTriggerHoldStep = 1.0f / 45.0f;
constexpr f32 kCasingDrag = 0.985f;
// With 4096 world units to the metre and 30 ticks per second: 9.8 * 4096 / 900 = 44.6.
constexpr f32 kGravity = 44.600887f;  // 9.8 m/s^2 in world units per tick^2
constexpr i32 kDrawList = 0;
constexpr i32 kGunReloadAnimation = 7;

u16 g_type = kQTaskTypeUndefined;
u16 g_casingType = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
RandState g_ownRandom{};

QTask* Task(Gun* g) { return Gun_Task(g); }

f32 RandomFloat() { return f32(Rand_Float(*Gun_GetRandom())); }
i32 RandomInt(u32 n) { return i32(Rand_Int(*Gun_GetRandom(), n)); }

bool Valid(int event) { return event >= 0 && event < kQTaskMaxEvents; }

World* GunWorld(Gun* g) { return g->rigid.world ? g->rigid.world : Game_GetWorld(); }

f32 Radius(Gun* g) { return RigidDynCubeObj_GetRadius(&g->rigid); }

// Puts the gun in the world's tree at most once. inWorld records that and must stay in step with
// RemoveFromWorld. A hidden gun stays out, as does one with no world to enter.
void InsertInWorld(Gun* g) {
  World* w = GunWorld(g);
  if (g->hidden || g->inWorld || !w) return;
  DynCubeTree_Insert(w, &g->rigid.dyn, &g->rigid.dyn.qobj.position, Radius(g), g->rigid.category);
  g->inWorld = 1;
}

void RemoveFromWorld(Gun* g) {
  if (!g->inWorld) return;
  if (World* w = GunWorld(g)) DynCubeTree_Remove(w, &g->rigid.dyn);
  g->inWorld = 0;
}

// Clears inWorld without touching the tree, so a gun that is in the tree must go through
// RemoveFromWorld first. The clip is left alone, so selecting a weapon neither fills nor empties
// it.
void ResetFiringState(Gun* g) {
  g->inWorld = 0;
  g->lastTrigger = 0;
  g->cooldown = 0;
  g->burstCount = 0;
  g->triggerHold = 0.0f;
  g->barrelStep = 0;
  g->barrelStepTicks = 0;
  g->reloadPhase = 0;
}

void ReleaseHandle(QTaskHandle& handle) {
  if (handle) QTaskHandle_Release(handle);
  handle = nullptr;
}

void StopBurstSound(Gun* g) {
  if (QTask* s = QTaskHandle_Get(g->burstSound)) SoundSys_Stop(s);
  ReleaseHandle(g->burstSound);
}

// A one-off sound at the gun, under the level's dynamic root.
QTask* PlayAt(const char* name, const Vec3d& at) {
  QTask* root = Level_GetDynamicRoot();
  if (!root || !name || !name[0]) return nullptr;
  QTask* s = SoundSys_CreateSound(root, name);
  if (s) SoundSys_SetPosition(s, &at.x);
  return s;
}

// The names in a definition are fixed fields: read them bounded.
template <size_t N>
void CopyName(char (&out)[N + 1], const char (&in)[N]) {
  // A name that fills all N characters has no terminator in its field, so exactly N bytes are
  // copied and the extra output byte ends the string.
  std::memcpy(out, in, N);
  out[N] = '\0';
}

// A frame whose second column is the direction; the first lies horizontal.
void DirectionFrame(Mat3& m, const Vec3f& d) {
  // For d = (0, 1, 0) the side is (1, 0, 0) and up comes out as (0, 0, 1). A direction straight up
  // or down has no horizontal part to normalise, so the x axis is taken instead of dividing by
  // zero. d must have length 1, or the frame would scale what it turns.
  Vec3f side{d.y, -d.x, 0.0f};
  const f32 len = std::sqrt(side.x * side.x + side.y * side.y);
  side = len > 1e-6f ? Vec3f{side.x / len, side.y / len, 0.0f} : Vec3f{1.0f, 0.0f, 0.0f};
  const Vec3f up{side.y * d.z - side.z * d.y, side.z * d.x - side.x * d.z, side.x * d.y - side.y * d.x};
  const Vec3f cols[3] = {side, d, up};
  for (int c = 0; c < 3; ++c) {
    m.m[0][c] = cols[c].x;
    m.m[1][c] = cols[c].y;
    m.m[2][c] = cols[c].z;
  }
  m.counter = 0;
}

Vec3f Column1(const Mat3& m) { return {m.m[0][1], m.m[1][1], m.m[2][1]}; }

void ModelPoint(Gun* g, i32 bone, Vec3d* out) {
  Vec3d offset{0, 0, 0};
  Model_GetAttachPointRotated(&offset, &g->rigid, bone);
  const Vec3d& p = g->rigid.dyn.qobj.position;
  *out = {p.x + offset.x, p.y + offset.y, p.z + offset.z};
}

AmmoPouch* HolderPouch(QTask* holder) {
  const int event = AmmoPouch_GetEventId();
  if (!holder || !Valid(event) || !QTask_GetHandler(holder->type, event)) return nullptr;
  AmmoPouch* pouch = nullptr;
  QTask_Call(holder, event, &pouch);
  return pouch;
}

AmmoPouchEntry* PouchEntry(Gun* g) { return Gun_GetPouchEntry(g); }

// The early return comes before the random draws, so a shot by anyone but the local player takes
// no numbers from the shared random state for its case.
void SpawnCasing(Gun* g, const WeaponType* def, const Vec3f& carried) {
  char model[sizeof def->casingModel + 1];
  CopyName(model, def->casingModel);
  QTask* holder = Gun_GetHolder(g);
  if (!model[0] || !holder || holder != Game_GetPlayer(0)) return;
  Vec3d point;
  ModelPoint(g, kGunCasingBone, &point);
  const f32 angle = f32(RandomInt(30)) * kDegToRad;
  // A draw of 0 gives 4096 / 27 = 151 units per tick and a draw of 3 gives 7168 / 27 = 265, both
  // truncated.
  const i32 s = ((RandomInt(4) + 4) * 1024) / 27;
  // (s, 0, 0) turned about y by minus the angle, then by the gun.
  const Vec3f local{f32(s) * std::cos(angle), 0.0f, f32(s) * std::sin(angle)};
  const Vec3f world = Mat3_Transform(g->rigid.orientation, local);
  const Vec3f v{world.x + carried.x, world.y + carried.y, world.z + carried.z};
  if (QTask* root = Level_GetDynamicRoot()) GunCasing_Spawn(root, point, v, g->rigid.orientation, model);
}

// The fire handler must have set muzzlePoint first, since the event carries a pointer to it and
// not a copy. A shot without a shooter is reported as team 1; without a definition the noise range
// is 0.
void RaiseGunshot(Gun* g, const WeaponTrigger* t) {
  Human* shooter = t->shooter;
  AIWorldEvent e{};
  e.type = AIEVENT_GUNSHOT;
  e.parameter = shooter ? Human_GetTeam(shooter) : 1;
  e.flags = AIEventFilter_InRange | AIEventFilter_FromHuman | AIEventFilter_OtherTeam;
  e.range = g->definition ? g->definition->aiNoiseRange : 0.0f;
  e.position = &g->muzzlePoint;
  e.sourceObject = Task(g);
  e.sourceHuman = shooter ? Human_Task(shooter) : nullptr;
  HumanAI_BroadcastWorldEvent(&e);
}

// ---- handlers ----

void OnDraw(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  // A grenade weapon with nothing left shows nothing in the hand. The marker kGunFillAtFirstTick
  // is -2, not 0, so a clip still to be filled is drawn.
  if (g->clipRounds == 0 && g->definition && g->definition->ammoDisplay == AMMODISPLAYTYPE_GRENADE) return;
  if (QTaskHandler parent = QTask_GetHandler(RigidDynCubeObj_GetTypeId(), QTaskEvent_Draw)) parent(task, param);
}

void OnViewChanged(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  Gun_ChooseLayer(Gun_GetHolder(g), param, &g->rigid.normalView);
}

void OnWorldInsert(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  if (g->hidden || !g->item.selected || g->inWorld) return;
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  if (!p->skip && p->world) {
    g->rigid.world = p->world;
    DynCubeTree_Insert(p->world, &g->rigid.dyn, &g->rigid.dyn.qobj.position, Radius(g), p->category);
  }
  g->inWorld = 1;
}

void OnWorldRemove(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  StopBurstSound(g);
  if (!g->inWorld) return;
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  if (g->rigid.dyn.node) DynCubeTree_Remove(p && p->world ? p->world : GunWorld(g), &g->rigid.dyn);
  g->inWorld = 0;
}

void OnGetItem(QTask* task, void* param) { *static_cast<ItemRecord**>(param) = &Gun_Of(task)->item; }

void OnDeclarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_params; }

void OnSightRay(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  QTask* holder = Gun_GetHolder(Gun_Of(task));
  // The ray passes for the gun itself, for its holder and, when the holder is a MagicObj, for that
  // object's owner. For other observers the gun blocks it.
  bool pass = ray->observer == task || ray->observer2 == task || (holder && (ray->observer == holder || ray->observer2 == holder));
  if (!pass && holder && QTaskType_IsA(holder->type, MagicObj_GetTypeId()))
    pass = QTask_As<MagicObj>(holder)->owner == ray->observer;
  ray->blocks = pass ? 0 : 1;
}

void AnswerPass(QTask*, void* param) { *static_cast<u8*>(param) = 0; }

void OnDefinition(QTask* task, void* param) { *static_cast<WeaponType**>(param) = Gun_Of(task)->definition; }

void OnGripPoints(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  auto* out = static_cast<Vec3d*>(param);
  ModelPoint(g, 0, &out[0]);
  ModelPoint(g, 1, &out[1]);
  // The shifts run along the world's axes and do not turn with the gun. At 4096 units to the metre
  // the first point moves by 3.5, 9.5 and 0.5 cm, the second by 10 and 1 cm.
  out[0] = {out[0].x + 143.36, out[0].y - 389.12, out[0].z - 20.48};
  out[1] = {out[1].x - 409.6, out[1].y, out[1].z + 40.96};
}

void OnGetGunShot(QTask* task, void* param) {
  static_cast<QTask**>(param)[0] = QTaskHandle_Get(Gun_Of(task)->gunShot);
}

// ---- GunCasing ----

GunCasing* Casing(QTask* t) { return QTask_As<GunCasing>(t); }

void CasingCreate(QTask* task, void*) {
  GunCasing* c = Casing(task);
  std::memset(reinterpret_cast<u8*>(c) + sizeof(RigidDynCubeObj), 0, sizeof(GunCasing) - sizeof(RigidDynCubeObj));
  DynCubeObj_Init(task);
  World* w = Game_GetWorld();
  RigidDynCubeObj_InitTransform(w, task, nullptr);
  c->rigid.normalView = 0;
  Mat3_Identity(c->spin);
  // A case is shown through this draw list, since its type ignores the world-insert event.
  // CasingDelete must take it off the same list.
  if (w) World_AddToDrawList(w, &c->rigid.dyn, kDrawList);
}

// With ticksLeft at 19 a case moves on 19 runs and is deleted on the 20th. Velocity is updated
// before position, so a case with no vertical speed already drops 44.6 * 0.985 = 43.9 units on its
// first run.
void CasingRun(QTask* task, void*) {
  GunCasing* c = Casing(task);
  if (c->ticksLeft <= 0) {
    QTask_Delete(task);
    return;
  }
  --c->ticksLeft;
  c->velocity.x *= kCasingDrag;
  c->velocity.y *= kCasingDrag;
  c->velocity.z = (c->velocity.z - kGravity) * kCasingDrag;
  Vec3d& p = c->rigid.dyn.qobj.position;
  p = {p.x + c->velocity.x, p.y + c->velocity.y, p.z + c->velocity.z};
  Mat3_Compose(c->rigid.orientation, c->rigid.orientation, c->spin);
}

// Cases fly before the eye: only a first-person view shows them.
void CasingDraw(QTask* task, void* param) {
  if (Gun_DrawnViewIsFirstPerson()) RigidDynCubeObj_Draw(task, param);
}

void CasingDelete(QTask* task, void*) {
  GunCasing* c = Casing(task);
  if (c->rigid.world) World_RemoveFromDrawList(c->rigid.world, &c->rigid.dyn, kDrawList);
}

}  // namespace

void Gun_UndefineType(u16* type, const char* constant) {
  if (*type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol(constant);
  QTaskType_Undefine(*type);
  *type = kQTaskTypeUndefined;
}

RandState* Gun_GetRandom() {
  RandState* r = Game_GetRandom();
  return r ? r : &g_ownRandom;
}

QTask* Gun_GetHolder(Gun* gun) { return Task(gun)->parent; }

bool Gun_DrawnViewIsFirstPerson() {
  const ViewRecord* view = ViewportQTask_GetActiveView();
  return view && view->words[1] != 0;
}

// The view's flag goes to the holder as 0 or 1, and the holder may change it; only an answer of
// exactly 1 sets normalView to 0. Without a holder that handles the event, normalView keeps its
// old value.
void Gun_ChooseLayer(QTask* holder, const void* param, u32* normalView) {
  const int event = GunEvent_IsFirstPersonView();
  if (!holder || !Valid(event) || !QTask_GetHandler(holder->type, event)) return;
  i32 word = param && *static_cast<const u32*>(param) ? 1 : 0;
  QTask_Call(holder, event, &word);
  *normalView = word == 1 ? 0 : 1;
}

AmmoPouchEntry* Gun_GetPouchEntry(Gun* g) {
  if (!g->ammoType) return nullptr;
  AmmoPouch* pouch = HolderPouch(Gun_GetHolder(g));
  return pouch ? AmmoPouch_Find(pouch, g->ammoType->ammoId) : nullptr;
}

AmmoPouch* Gun_GetHolderPouch(Gun* g) { return HolderPouch(Gun_GetHolder(g)); }

i32 Gun_CooldownTicks(const WeaponType* def) {
  // 60 / rpm seconds of 30 ticks, truncated; in integers, so that the rounding mode of the
  // floating-point unit cannot turn 3 ticks into 2.999.
  if (!def || def->roundsPerMinute <= 0) return 0;
  // 600 rounds per minute give 3 ticks, 700 give 2 (2.57 truncated), and rates above 1800 give 0,
  // which means no wait between trigger calls.
  return 1800 / def->roundsPerMinute;
}

i32 Gun_ClipSize(const WeaponType* def) { return def && def->clipSize > 0 ? def->clipSize : 0; }

bool Gun_IsGun(const QTask* task) {
  return task && g_type != kQTaskTypeUndefined && QTaskType_IsA(task->type, g_type);
}

void Gun_OnCreate(QTask* task, void*) {
  Gun* g = Gun_Of(task);
  // Wipes the fields after the parent type's part, so those that must not start at zero (hidden,
  // clipRounds and lastShotFrame) have to be set after it.
  std::memset(reinterpret_cast<u8*>(g) + sizeof(RigidDynCubeObj), 0, sizeof(Gun) - sizeof(RigidDynCubeObj));
  if (QTaskList* listeners = QObj_GetViewListeners()) QTaskList_Add(listeners, task);
  DynCubeObj_Init(task);
  RigidDynCubeObj_InitTransform(Game_GetWorld(), task, nullptr);
  g->hidden = 1;
  ResetFiringState(g);
  g->clipRounds = kGunFillAtFirstTick;
  g->lastShotFrame = -1;
  // The GunShot hangs under the level's dynamic root and not under the gun, so it can outlast the
  // gun; Gun_OnDelete then tells it to delete itself when done.
  if (QTask* root = Level_GetDynamicRoot())
    if (GunShot* shot = GunShot_Spawn(root, task, task->parent)) g->gunShot = QTaskHandle_New(&shot->task);
  // The parts are drawn with the gun as its attachments, not as its children.
  g->rigid.attachments = reinterpret_cast<MagicObjContainer*>(MagicObjContainer_Create(nullptr, task));
}

// Undoes Gun_OnCreate. The attachments container was made without a parent, so it has to be
// deleted by hand, and without the removal from the view listeners their list would still name a
// dead task.
void Gun_OnDelete(QTask* task, void*) {
  Gun* g = Gun_Of(task);
  if (QTaskList* listeners = QObj_GetViewListeners()) QTaskList_Remove(listeners, task);
  RemoveFromWorld(g);
  if (QTask* shot = QTaskHandle_Get(g->gunShot)) GunShot_DeleteWhenDone(QTask_As<GunShot>(shot), 1);
  ReleaseHandle(g->gunShot);
  StopBurstSound(g);
  if (g->rigid.attachments) QTask_Delete(&g->rigid.attachments->task);
  g->rigid.attachments = nullptr;
}

void Gun_OnRun(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  // The fill waits for a definition, since the clip size comes from it. Until then the clip stays
  // at -2, which Gun_Fire does not count as empty.
  if (g->clipRounds == kGunFillAtFirstTick && g->definition) g->clipRounds = Gun_ClipSize(g->definition);
  if (g->item.disabled) {
    QTask_Delete(task);
    return;
  }
  if (g->cooldown > 0) --g->cooldown;
  if (QTask* parts = reinterpret_cast<QTask*>(g->rigid.attachments)) QTask_CallChildren(parts, QTaskEvent_Run, param);
  // Each shot sets barrelStep to -9, and it climbs back to 0 with a tenth of the cooldown between
  // steps. A cooldown of 30 waits 3 runs before each step, so the nine steps take 36 runs; a
  // cooldown below 10 steps on each run.
  if (g->barrelStep != 0) {
    if (g->barrelStepTicks == 0) {
      ++g->barrelStep;
      g->barrelStepTicks = Gun_CooldownTicks(g->definition) / 10;
    } else {
      --g->barrelStepTicks;
    }
  }
}

void Gun_OnTrigger(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  auto* t = static_cast<WeaponTrigger*>(param);
  // The handler is looked up by the task's own type, so a derived weapon can replace Gun_Fire and
  // still share the event and recoil below.
  if (QTaskHandler fire = QTask_GetHandler(task->type, ItemSlotEvent_Fire())) fire(task, t);
  if (!t->shotFired) return;
  RaiseGunshot(g, t);
  f32 x, y;
  // Draws points in a square and keeps the first one inside the unit circle, so the kick does not
  // favour the corners: (0.9, 0.9) has length 1.27 and is drawn again.
  do {
    x = 2.0f * (RandomFloat() - 0.5f);
    y = 2.0f * (RandomFloat() - 0.5f);
  } while (std::sqrt(x * x + y * y) > 1.0f);
  const WeaponType* def = g->definition;
  if (!def) return;
  t->kickPitch = (def->recoilBase1 + def->recoilRandom1 * x) * kDegToRad;
  t->kickYaw = (def->recoilBase2 + def->recoilRandom2 * y) * kDegToRad;
}

void Gun_Fire(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  auto* t = static_cast<WeaponTrigger*>(param);
  const WeaponType* def = g->definition;
  if (!def) {
    // Without a definition a gun does not fire.
    t->shotFired = 0;
    g->lastTrigger = t->trigger;
    return;
  }
  if (t->firePosition) g->muzzlePoint = *t->firePosition;
  else ModelPoint(g, kGunMuzzleBone, &g->muzzlePoint);
  g->fireDirection = t->fireOrientation ? Column1(*t->fireOrientation) : Column1(g->rigid.orientation);

  // fire means a shot leaves in this call; held means the burst goes on, which the sounds need.
  // The cooldown clears only fire, so a burst sound carries on between shots, while a spent burst
  // or an empty clip clears both. With a burstLimit of 3 the gun stops after three shots until a
  // call with the trigger up sets the count back to 0.
  bool fire = t->trigger != 0;
  bool held = fire;
  if (!t->trigger) g->burstCount = 0;
  else if (g->burstCount == def->burstLimit) fire = held = false;
  if (g->cooldown != 0) fire = false;
  if (g->ammoType && g->clipRounds == 0) fire = held = false;

  const Vec3d& at = g->rigid.dyn.qobj.position;
  char sound1[sizeof def->fireSound + 1], sound2[sizeof def->fireSound2 + 1];
  CopyName(sound1, def->fireSound);
  CopyName(sound2, def->fireSound2);
  // With a limit of 1 or less, each shot picks one of the two sounds at random. Otherwise the
  // first sound plays while the trigger is held and moves with the gun, and the second replaces it
  // when the burst ends.
  if (def->burstLimit <= 1) {
    if (fire) PlayAt(Rand_Next(*Gun_GetRandom()) & 1 ? sound1 : sound2, at);
  } else if (held) {
    if (QTask* s = QTaskHandle_Get(g->burstSound)) SoundSys_SetPosition(s, &at.x);
    else if (QTask* created = PlayAt(sound1, at)) {
      ReleaseHandle(g->burstSound);
      g->burstSound = QTaskHandle_New(created);
    }
  } else if (QTaskHandle_Get(g->burstSound)) {
    StopBurstSound(g);
    PlayAt(sound2, at);
  }

  t->shotFired = fire ? 1 : 0;
  if (fire) {
    Mat3 base;
    DirectionFrame(base, g->fireDirection);
    const Vec3f carried = t->carrierVelocity ? *t->carrierVelocity : Vec3f{0, 0, 0};
    // burstCount rises only after the pellets have left, so spreadFirst covers the first four
    // shots of a burst, counts 0 to 3, and spreadLater the rest.
    const f32 spread = std::fabs((g->burstCount <= 3 ? def->spreadFirst : def->spreadLater) * kDegToRad);
    const i32 pellets = def->pellets < 0 ? 0 : (def->pellets > kGunMaxPellets ? kGunMaxPellets : def->pellets);
    QTask* holder = Gun_GetHolder(g);
    for (i32 i = 0; i < pellets; ++i) {
      Mat3 pellet = base;
      if (spread != 0.0f) {
        // The product of three draws crowds the pellets round the axis: with a spread of 4 degrees
        // and three draws of 0.5, the deflection is 0.5 degrees.
        const f32 deflection = spread * RandomFloat() * RandomFloat() * RandomFloat();
        const f32 azimuth = kTwoPi * RandomFloat();
        Mat3 turn;
        Mat3_FromAngles(turn, deflection, azimuth, 0.0f);
        Mat3_Multiply(pellet, base, turn);
      }
      WeaponType_LaunchShot(task, holder, &g->muzzlePoint.x, &g->rigid.orientation, &carried.x, &pellet, def,
                            g->ammoType, t->accuracy);
    }
    SpawnCasing(g, def, carried);
    ++g->burstCount;
    g->cooldown = Gun_CooldownTicks(def);
    // One shot costs one round however many pellets it has. A clip at -2 is not counted down, so
    // the fill marker survives until Gun_OnRun replaces it.
    if (g->ammoType && g->clipRounds > 0) --g->clipRounds;
    g->lastShotFrame = i32(Screen_GetFrameCount());
    g->barrelStep = -9;
    g->barrelStepTicks = g->cooldown / 10;
  }
  g->lastTrigger = t->trigger;
  g->triggerHold = t->trigger ? std::fmin(g->triggerHold + kTriggerHoldStep, 1.0f) : 0.0f;
}

// A reload takes two requests: the first starts the player's animation and leaves done at 0, the
// second loads the clip and sets done to 1, so the caller has to ask again. Selecting the gun in
// between goes back to the first step.
void Gun_OnReloadRequest(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  auto* r = static_cast<WeaponReloadRequest*>(param);
  r->done = 0;
  if (g->reloadPhase == 0) {
    // The player's hands play the reload; the rounds go in once it has had its tick.
    QTask* holder = Gun_GetHolder(g);
    const u16 player = HumanPlayer_GetTypeId();
    if (holder && player != kQTaskTypeUndefined && QTaskType_IsA(holder->type, player))
      HumanPlayer_PlayWeaponAnimation(HumanPlayer_Of(holder), kGunReloadAnimation);
    g->reloadPhase = 1;
  } else {
    u8 fill = r->fillFully;
    QTask_Call(task, ItemSlotEvent_Reload(), &fill);
    r->done = 1;
    g->reloadPhase = 0;
  }
  if (QTask* parts = reinterpret_cast<QTask*>(g->rigid.attachments))
    for (QTask* c = QTask_FirstChild(parts); c;) {
      // The next sibling is put on the walk stack before the call, so the walk does not depend on
      // the child still being there afterwards.
      const int mark = QTask_WalkPush(QTask_NextSibling(c));
      QTask_Call(c, HumanEvent_Reload(), r);
      c = QTask_WalkPop(mark);
    }
}

// With a clip of 30 holding 10 and 15 rounds in the pouch, 20 are lacking, 15 are taken, and the
// clip ends at 25 with the pouch entry at 0. A non-zero flag fills the clip without touching the
// pouch.
void Gun_Reload(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  const i32 size = Gun_ClipSize(g->definition);
  if (param && *static_cast<const u8*>(param)) {
    g->clipRounds = size;
    return;
  }
  AmmoPouchEntry* entry = PouchEntry(g);
  if (!entry || entry->rounds <= 0) return;
  // The fill marker -2 counts as an empty clip; taken as it is, a clip of 30 would lack 32.
  const i32 have = g->clipRounds < 0 ? 0 : g->clipRounds;
  const i32 lack = size - have;
  if (lack <= 0) return;
  const i32 take = entry->rounds >= lack ? lack : entry->rounds;
  entry->rounds -= take;
  g->clipRounds = have + take;
}

void Gun_GetAmmoState(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  auto* out = static_cast<i32*>(param);
  const AmmoPouchEntry* entry = PouchEntry(g);
  out[0] = g->clipRounds;
  out[1] = entry ? entry->rounds : 0;
}

void Gun_SetTransform(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  const auto* t = static_cast<const ItemSlotTransform*>(param);
  if (t->position) {
    // A gun in the tree is moved through the tree; its position is written directly only while no
    // tree holds it. A null position or orientation leaves that part unchanged.
    if (g->inWorld && g->rigid.dyn.node) DynCubeTree_Move(GunWorld(g), &g->rigid.dyn, t->position, Radius(g));
    else g->rigid.dyn.qobj.position = *t->position;
  }
  if (t->orientation) g->rigid.orientation = *t->orientation;
}

void Gun_OnSelected(QTask* task, void*) {
  Gun* g = Gun_Of(task);
  // Has to come before the reset, which clears inWorld: a gun still in the tree would otherwise be
  // inserted a second time.
  RemoveFromWorld(g);
  ResetFiringState(g);
  InsertInWorld(g);
}

void Gun_OnDeselected(QTask* task, void*) {
  Gun* g = Gun_Of(task);
  StopBurstSound(g);
  RemoveFromWorld(g);
}

void Gun_MakePickup(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  auto* answer = static_cast<QTask**>(param);
  *answer = nullptr;
  const QTaskList* pickups = Game_GetPickupList();
  QTask* root = Level_GetDynamicRoot();
  // A full pickup list keeps the gun with its holder.
  if (!pickups || pickups->count >= pickups->capacity || !root || GunPickup_GetTypeId() == kQTaskTypeUndefined)
    return;
  QTask* pickup = GunPickup_Spawn(root, g->rigid.dyn.qobj.position, g->rigid.orientation, g->weaponId);
  // A clip still to be filled at the first tick is a full one.
  const i32 rounds = g->clipRounds == kGunFillAtFirstTick ? Gun_ClipSize(g->definition) : g->clipRounds;
  QTask_As<GunPickup>(pickup)->rounds = rounds > 0 ? rounds : 0;
  *answer = pickup;
  // The gun stays alive until its next run, so the code that sent the drop event can still use the
  // task when this returns.
  g->item.disabled = 1;
}

void Gun_OnParamsLoaded(QTask* task, void*) {
  Gun* g = Gun_Of(task);
  g->item.selected = 0;
  g->item.slot = g->slotParam;
  char text[sizeof g->weaponIdText + 1];
  CopyName(text, g->weaponIdText);
  g->weaponId = text[0] ? Script_EvalIntString(text) : 0;
  g->definition = WeaponType_Find(g->weaponId);
  if (!g->definition) {
    g->ammoType = nullptr;
    return;
  }
  g->ammoType = AmmoType_FindByOtherId(g->definition->ammoKind);
  char model[sizeof g->definition->modelName + 1];
  CopyName(model, g->definition->modelName);
  if (VirModel* m = VirModel_Find(model)) RigidDynCubeObj_SetModel(task, m);
  if (QTask* parts = reinterpret_cast<QTask*>(g->rigid.attachments)) {
    // Old parts go first, so loading the parameters again does not leave two sets on the gun.
    QTask_DeleteChildren(parts);
    if (g->rigid.model) MagicObj_CreateFromModel(parts, task, task);
  }
}

QTask* Gun_Create(QTask* holder, i32 slot, i32 weaponId, i32 rounds, u8 hidden) {
  const WeaponType* def = WeaponType_Find(weaponId);
  // A definition's own task type is used only if it derives from Gun, because the code below
  // treats the new task as a Gun; otherwise the plain type is kept.
  u16 type = g_type;
  if (!def) Sys_Warning("Unknown weapon type: %d", weaponId);
  else if (def->weaponTaskType != kQTaskTypeUndefined && QTaskType_IsA(u16(def->weaponTaskType), g_type))
    type = u16(def->weaponTaskType);
  QTask* task = QTask_New(holder, type, nullptr);
  Gun* g = Gun_Of(task);
  g->hidden = hidden;
  g->slotParam = i16(slot);
  // The id travels as text because Gun_OnParamsLoaded works from weaponIdText and evaluates it.
  // The loading handler is taken from the chosen type, so a derived weapon can supply its own.
  std::snprintf(g->weaponIdText, sizeof g->weaponIdText, "%d", weaponId);
  if (QTaskHandler loaded = QTask_GetHandler(type, ParamEvent_LevelLoaded())) loaded(task, nullptr);
  // Comes after creation, which puts the fill marker in the clip. Passing kGunFillAtFirstTick
  // keeps that marker and so asks for a full clip.
  g->clipRounds = rounds;
  return task;
}

QTask* GunCasing_Spawn(QTask* parent, const Vec3d& point, const Vec3f& velocity, const Mat3& orientation,
                       const char* modelName) {
  if (g_casingType == kQTaskTypeUndefined) return nullptr;
  QTask* task = QTask_New(parent, g_casingType, nullptr);
  GunCasing* c = Casing(task);
  RigidDynCubeObj_SetModel(task, VirModel_Find(modelName));
  c->rigid.dyn.qobj.position = point;
  c->rigid.orientation = orientation;
  c->velocity = velocity;
  c->ticksLeft = kGunCasingTicks;
  // This is the turn for one run, not for the whole flight: a draw of 4 degrees adds up to 76
  // degrees over 19 runs.
  Mat3_FromAngles(c->spin, f32(RandomInt(2)) * kDegToRad, f32(RandomInt(5)) * kDegToRad,
                  f32(RandomInt(5)) * kDegToRad);
  return task;
}

void Gun_Init() {
  Rand_Reset(g_ownRandom);
  g_type = QTaskType_Define("Gun", sizeof(Gun), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Gun_OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Gun_OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Gun_OnDelete);
  QTaskType_SetHandler(g_type, QTaskEvent_Draw, OnDraw);
  QTaskType_SetHandler(g_type, QTaskEvent_GetBounds, nullptr);
  QTaskType_SetHandlerIfAllocated(g_type, QObjEvent_ViewChanged(), OnViewChanged);
  QTaskType_SetHandlerIfAllocated(g_type, DynCubeTreeEvent_WorldInsert(), OnWorldInsert);
  QTaskType_SetHandlerIfAllocated(g_type, DynCubeTreeEvent_WorldRemove(), OnWorldRemove);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_GetItem(), OnGetItem);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_SetTransform(), Gun_SetTransform);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_Fire(), Gun_Fire);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_Reload(), Gun_Reload);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_GetAmmo(), Gun_GetAmmoState);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_Select(), Gun_OnSelected);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_Deselect(), Gun_OnDeselected);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_Drop(), Gun_MakePickup);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_LevelLoaded(), Gun_OnParamsLoaded);
  QTaskType_SetHandlerIfAllocated(g_type, AIDetection_GetSightRayEventId(), OnSightRay);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_ShotTraceFilter(), AnswerPass);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_SightTraceFilter(), AnswerPass);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_CollisionTraceFilter(), AnswerPass);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_BulletHit(), QTask_NullHandler);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponTypeEvent_GetDefinition(), OnDefinition);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponTypeEvent_GetGripPoints(), OnGripPoints);
  QTaskType_SetHandlerIfAllocated(g_type, GunShotEvent_GetGunShot(), OnGetGunShot);
  QTaskType_SetHandlerIfAllocated(g_type, HumanEvent_Trigger(), Gun_OnTrigger);
  QTaskType_SetHandlerIfAllocated(g_type, HumanEvent_Reload(), Gun_OnReloadRequest);
  QTaskType_SetHandlerIfAllocated(g_type, StatusScreen_GetDrawEventId(), Gun_DrawHud);
  g_params = ParamList_Create(2);
  // Serves only to show where each field lies inside a Gun. It is gone when this function returns,
  // so nothing may keep its address.
  Gun proto{};
  Param_Declare(g_params, &proto, &proto.weaponIdText, i32(ParamType_GetEnumString32()), kParamFlagsDefault,
                WeaponType_GetIdEnum());
  Param_Declare(g_params, &proto, &proto.slotParam, i32(ParamType_GetInt16()), kParamFlagsDefault, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_GUN", g_type);
  // A body picking up a weapon it does not carry gets a new one.

  g_casingType = QTaskType_Define("GunCasing", sizeof(GunCasing), RigidDynCubeObj_GetTypeId(), kGunCasingPool);
  QTaskType_SetHandler(g_casingType, QTaskEvent_Create, CasingCreate);
  QTaskType_SetHandler(g_casingType, QTaskEvent_Run, CasingRun);
  QTaskType_SetHandler(g_casingType, QTaskEvent_Delete, CasingDelete);
  QTaskType_SetHandler(g_casingType, QTaskEvent_Draw, CasingDraw);
  QTaskType_SetHandler(g_casingType, QTaskEvent_GetBounds, nullptr);
  QTaskType_SetHandlerIfAllocated(g_casingType, DynCubeTreeEvent_WorldInsert(), QTask_NullHandler);
  QTaskType_SetHandlerIfAllocated(g_casingType, GameEvent_ShotTraceFilter(), AnswerPass);
}

// The casing type has no script constant, so it is undefined directly, while the gun type goes
// through Gun_UndefineType. Both end up marked undefined, so a second call does nothing.
void Gun_Shutdown() {
  if (g_casingType != kQTaskTypeUndefined) QTaskType_Undefine(g_casingType);
  g_casingType = kQTaskTypeUndefined;
  if (g_type == kQTaskTypeUndefined) return;
  ParamList_Free(g_params);
  g_params = nullptr;
  Gun_UndefineType(&g_type, "TASKTYPE_GUN");
}

u16 Gun_GetTypeId() { return g_type; }
u16 GunCasing_GetTypeId() { return g_casingType; }
