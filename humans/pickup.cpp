/*
 * Puts objects in the world that a body takes by touching them, and stores what was taken on the
 * body's side. The level-loaded handlers turn the parameter fields into an id, a model and a
 * place. A touch then has to pass Toucher; weapons and ammo go to the body as a record sent
 * through an event of their own, and the pickedUp flag leaves the removal to the next run. Weapon
 * and ammo pickups delete themselves there, while a generic one only leaves the world and keeps
 * its flag. AddAmmo needs no touch: as a child of a body it fills the pouch once and deletes
 * itself.
 */
#include "humans/pickup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/script/scriptfile.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computermap.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/statusmessage.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanplayer.h"
#include "level/level.h"
#include "platform/audio/sound.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr u32 kGenericTree = 2;
constexpr u32 kPickupTree = 1;
constexpr f64 kPi = 3.14159265358979323846;

// What one pickup type owns and Undefine has to give back. The event stays -1 for the types that
// send no record.
struct Kind {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  int event = -1;
};
Kind g_generic, g_gun, g_ammo, g_add;
PickupGunFactory g_gunFactory = nullptr;
RandState g_ownRandom;

// Both -1, the start value here, and 255, the unallocated id of other modules, count as no event.
bool Valid(int event) { return event >= 0 && event < 255; }

World* CurrentWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

RigidDynCubeObj* Rigid(QTask* t) { return &QTask_As<SectorInteriorObject>(t)->rigid; }

// A text parameter evaluated as a script integer expression; an empty one is 0.
i32 EvalId(const char (&text)[32]) {
  // One byte longer than the field, so a text that fills all 32 characters still gets its
  // terminator.
  char copy[sizeof text + 1];
  std::memcpy(copy, text, sizeof text);
  copy[sizeof text] = '\0';
  return copy[0] ? Script_EvalIntString(copy) : 0;
}

// Answers the sight and collision filters by clearing the start of the record, whose first member
// GunPickup_Spawn sets to 1 before its own trace.
void AnswerNo(QTask*, void* record) {
  if (record) *static_cast<u8*>(record) = 0;
}

// ---- the rigid object every pickup is ----

void CreateObject(QTask* task, u32 tree) {
  DynCubeObj_Init(task);
  World* world = CurrentWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  RigidDynCubeObj* r = Rigid(task);
  if (world) {
    // Creation comes before the parameters are known, so the object enters the tree and the sector
    // at the origin. The level-loaded handler moves it to its place.
    const Vec3d origin{0, 0, 0};
    DynCubeTree_Insert(world, &r->dyn, &origin, RigidDynCubeObj_GetRadius(r), tree);
    Sector_AddObject(world, &r->dyn, &origin);
  }
  if (QTaskList* list = Game_GetPickupList()) QTaskList_Add(list, task);
}

void LeaveWorld(QTask* task) {
  RigidDynCubeObj* r = Rigid(task);
  Sector_RemoveObject(&r->dyn);
  // World and node together tell that the object is in a tree; MoveTo relies on the same test.
  if (r->world && r->dyn.node) DynCubeTree_Remove(r->world, &r->dyn);
}

// The weapon and ammo pickups stay in the world until they are deleted and pass true. A generic
// one may have left already and passes its own flag, so it is not taken out twice.
void DeleteObject(QTask* task, bool inWorld) {
  if (QTaskList* list = Game_GetPickupList()) QTaskList_Remove(list, task);
  if (inWorld) LeaveWorld(task);
}

// Gives the tree the reach and not the bare model radius, so a small model still covers the
// minimum reach. The loaded handlers set the model first, because the reach is worked out from it
// here. Outside a tree only the position is written.
void MoveTo(QTask* task, const Vec3d& position) {
  RigidDynCubeObj* r = Rigid(task);
  if (r->world && r->dyn.node) {
    DynCubeTree_Move(r->world, &r->dyn, &position, Pickup_GetReach(r));
    Sector_UpdateObject(r->world, &r->dyn, &position);
  } else {
    r->dyn.qobj.position = position;
  }
}

void SetModel(QTask* task, const char* name, u32 size) {
  char copy[64];
  // The precision keeps the copy inside a name field that has no terminator. An empty or unknown
  // name leaves the model as it was.
  std::snprintf(copy, sizeof copy, "%.*s", int(size), name);
  if (VirModel* m = copy[0] ? VirModel_Find(copy) : nullptr) RigidDynCubeObj_SetModel(task, m);
}

// The level variable gets the address of the flag inside the task, so it has to be unbound before
// the task is gone; the delete handlers see to that.
void ExportPickedUp(QTask* task, u8* pickedUp, u8* exported) {
  const LevelVar var{"isPickedUp", LevelVarKind::Char, pickedUp};
  LevelVars_Bind(task, &var, 1, exported);
}
void UnexportPickedUp(QTask* task, u8* pickedUp, u8* exported) {
  const LevelVar var{"isPickedUp", LevelVarKind::Char, pickedUp};
  LevelVars_Unbind(task, &var, 1, exported);
}

template <class T>
void OnExport(QTask* t, void*) {
  T* p = QTask_As<T>(t);
  ExportPickedUp(t, &p->pickedUp, &p->varsExported);
}
template <class T>
void OnUnexport(QTask* t, void*) {
  T* p = QTask_As<T>(t);
  UnexportPickedUp(t, &p->pickedUp, &p->varsExported);
}
template <class T>
void UnexportIfPlaced(QTask* t) {
  // A task with a negative level id is passed over.
  if (Level_GetIDOfTask(t) >= 0) OnUnexport<T>(t, nullptr);
}

// The touching body, when the record is one and it stands in reach of a pickup not yet taken.
QTask* Toucher(QTask* task, const Vec3d& at, u8 pickedUp, void* param) {
  const auto* r = static_cast<const PickupTouchRecord*>(param);
  if (!r || !r->toucher || pickedUp) return nullptr;
  return Pickup_IsInReach(Rigid(task), at, r->position) ? r->toucher : nullptr;
}

void Give(QTask* toucher, int event, void* record) {
  if (Valid(event)) QTask_Call(toucher, event, record);
}

// The sound is created under the dynamic root and not under the pickup, so it does not depend on a
// task that is about to be deleted.
void PlayAt(const char* name, const Vec3d& at) {
  QTask* root = Level_GetDynamicRoot();
  if (!root) return;
  if (QTask* s = SoundSys_CreateSound(root, name)) {
    const f64 p[3] = {at.x, at.y, at.z};
    SoundSys_SetPosition(s, p);
  }
}

void PlayPickupSound(const char* name) {
  SoundParams params{};
  SoundParams_Reset(&params);
  SoundSys_PlayByName(name, 0, &params);
}

// One handler serves four types and picks the list by the exact type of the task. What matches
// none of the first three gets the list of AddAmmo, so a further type needs a case of its own.
void Declarations(QTask* t, void* out) {
  const Kind* k = t->type == g_generic.type ? &g_generic
                  : t->type == g_gun.type   ? &g_gun
                  : t->type == g_ammo.type  ? &g_ammo
                                            : &g_add;
  *static_cast<ParamList**>(out) = k->params;
}

// The bodies answer the content events: Human_Init sets the answers when the events exist
// before it; otherwise the pickups set them here, and take them back before freeing the event.
void SetBodyAnswer(int event, QTaskHandler answer) {
  const u16 human = Human_GetTypeId();
  if (human != kQTaskTypeUndefined && Valid(event)) QTaskType_SetHandler(human, event, answer);
}

// The body's answer is taken back while the event id is still valid, and only then is the event
// freed. Each field returns to its empty value, so a second call does nothing.
void Undefine(Kind& k) {
  SetBodyAnswer(k.event, nullptr);
  if (Valid(k.event)) QTaskEvent_Free(k.event);
  k.event = -1;
  if (k.params) ParamList_Free(k.params);
  k.params = nullptr;
  if (k.type != kQTaskTypeUndefined) QTaskType_Undefine(k.type);
  k.type = kQTaskTypeUndefined;
}

// ---- GenericPickup ----

GenericPickup* Generic(QTask* t) { return QTask_As<GenericPickup>(t); }
void GenericMapMarker(QTask* t, void* param);

void GenericCreate(QTask* t, void*) {
  GenericPickup* p = Generic(t);
  // Clears only the fields behind the base object, which has its own setup. The matrix must be set
  // after this, since all zeros is no rotation.
  std::memset(reinterpret_cast<u8*>(p) + sizeof(SectorInteriorObject), 0,
              sizeof(GenericPickup) - sizeof(SectorInteriorObject));
  Mat3_Identity(p->orientation);
  CreateObject(t, kGenericTree);
  p->inWorld = 1;
}

void GenericDelete(QTask* t, void*) {
  GenericPickup* p = Generic(t);
  DeleteObject(t, p->inWorld);
  p->inWorld = 0;
  UnexportIfPlaced<GenericPickup>(t);
}

// The model comes before the move, which sizes the object by it. An object out of the world keeps
// its old place; GenericWorldInsert uses the loaded position when it enters.
void GenericLoaded(QTask* t, void*) {
  GenericPickup* p = Generic(t);
  SetModel(t, p->modelName, sizeof p->modelName);
  Rigid(t)->orientation = p->orientation;
  if (p->inWorld) MoveTo(t, p->position);
}

// Works from the flag alone. Clearing inWorld makes the sound and the removal happen once, and the
// task lives on so that its exported isPickedUp can still be read.
void GenericRun(QTask* t, void*) {
  GenericPickup* p = Generic(t);
  if (!p->pickedUp || !p->inWorld) return;
  PlayPickupSound("pickup");
  LeaveWorld(t);
  p->inWorld = 0;
}

void GenericTouch(QTask* t, void* param) {
  GenericPickup* p = Generic(t);
  if (Toucher(t, p->position, p->pickedUp, param)) p->pickedUp = 1;
}

void GenericMapMarker(QTask* t, void* param) {
  auto* record = static_cast<MapMarkerRecord*>(param);
  if (!record) return;
  RigidDynCubeObj* r = Rigid(t);
  // The record gets pointers into the object, not copies, so they are good only as long as the
  // pickup exists.
  record->objectPosition = &r->dyn.qobj.position.x;
  record->objectOrientation = &r->orientation;
  record->radius = RigidDynCubeObj_GetRadius(r);
  ComputerMap_DrawMarkerSprite(record);
  ComputerMap_DrawMarker(record);
  ComputerMap_DrawMarkerLabel(record, ComputerMap_GetZoomLevel());
}

void GenericWorldInsert(QTask* t, void* param) {
  GenericPickup* p = Generic(t);
  const auto* in = static_cast<const DynCubeTreeInsertParam*>(param);
  // A taken pickup must not come back when the world is filled again, and one already inside must
  // not be inserted twice.
  if (in && !p->inWorld && !p->pickedUp) {
    RigidDynCubeObj* r = Rigid(t);
    // The world is stored first because LeaveWorld and MoveTo find the tree through it.
    r->world = in->world;
    DynCubeTree_Insert(in->world, &r->dyn, &p->position, Pickup_GetReach(r), kGenericTree);
    Sector_AddObject(in->world, &r->dyn, &p->position);
    p->inWorld = 1;
  }
  // The children are told whether or not the pickup itself went in.
  QTask_CallChildren(t, DynCubeTreeEvent_WorldInsert(), param);
}

void GenericWorldRemove(QTask* t, void* param) {
  GenericPickup* p = Generic(t);
  if (p->inWorld) {
    LeaveWorld(t);
    p->inWorld = 0;
  }
  QTask_CallChildren(t, DynCubeTreeEvent_WorldRemove(), param);
}

// ---- GunPickup ----

GunPickup* GunOf(QTask* t) { return QTask_As<GunPickup>(t); }

void GunCreate(QTask* t, void*) {
  GunPickup* p = GunOf(t);
  std::memset(reinterpret_cast<u8*>(p) + sizeof(SectorInteriorObject), 0, sizeof(GunPickup) - sizeof(SectorInteriorObject));
  Mat3_Identity(p->orientation);
  CreateObject(t, kPickupTree);
  // Has to follow the memset, which would wipe it.
  p->weaponId = kGunPickupNoWeapon;
}

void GunDelete(QTask* t, void*) {
  DeleteObject(t, true);
  UnexportIfPlaced<GunPickup>(t);
}

// Also called by GunPickup_Spawn, so a dropped weapon gets its id, model and rounds in the same
// way as a placed one. With the rest height equal to the position and no speed, Fall leaves it
// where it is.
void GunLoaded(QTask* t, void*) {
  GunPickup* p = GunOf(t);
  p->weaponId = EvalId(p->weaponIdText);
  // An unknown weapon stays where it is placed, without model or rounds.
  p->restPosition = p->position;
  p->rounds = 0;
  Rigid(t)->orientation = p->orientation;
  if (const WeaponType* def = WeaponType_Find(p->weaponId)) {
    SetModel(t, def->modelName, sizeof def->modelName);
    // A negative clip size gives no rounds.
    p->rounds = def->clipSize > 0 ? def->clipSize : 0;
  }
  MoveTo(t, p->position);
}

// Falls back on a random state of this module when the game has none.
f64 Draw() {
  RandState* r = Game_GetRandom();
  return Rand_Float(r ? *r : g_ownRandom);
}

// One tick of falling; a positive speed points down. Below the rest height the weapon is put back
// on it and the speed is halved and reversed: 200 becomes -100, so unless that is under the rest
// speed, z rises by 100 in the same tick before gravity pulls the speed back. A slow enough weapon
// at the rest height stops. The first test is strict, so a lying weapon makes no more sound.
void Fall(GunPickup* p) {
  f64& z = p->position.z;
  const f64 rest = p->restPosition.z;
  if (z < rest) {
    p->fallSpeed = -0.5 * p->fallSpeed;
    z = rest;
    PlayAt(Draw() <= 0.5 ? "weapondrop_02" : "weapondrop_01", p->position);
  }
  if (z <= rest && std::fabs(p->fallSpeed) < kGunPickupRestSpeed) {
    p->fallSpeed = 0.0;
  } else {
    z -= p->fallSpeed;
    p->fallSpeed += kGunPickupGravity;
  }
}

void GunRun(QTask* t, void*) {
  GunPickup* p = GunOf(t);
  Fall(p);
  MoveTo(t, p->position);
  // Comes last because p points into the task.
  if (p->pickedUp) QTask_Delete(t);
}

void GunTouch(QTask* t, void* param) {
  GunPickup* p = GunOf(t);
  QTask* toucher = Toucher(t, p->position, p->pickedUp, param);
  if (!toucher) return;
  GunPickupRecord record{p->weaponId, p->rounds};
  Give(toucher, g_gun.event, &record);
  // Closes the pickup to a second toucher until the next run deletes it.
  p->pickedUp = 1;
  const WeaponType* def = WeaponType_Find(p->weaponId);
  char key[300];
  // sizeof does not evaluate its operand, so the precision is fine with a null def. An unknown
  // weapon gives the bare key PICKEDUPWEAPON.
  std::snprintf(key, sizeof key, "PICKEDUPWEAPON%.*s", int(sizeof def->hudName), def ? def->hudName : "");
  if (QTask* root = Level_GetDynamicRoot()) StatusMessage_Send(root, key, nullptr, nullptr);
}

// ---- AmmoPickup ----

AmmoPickup* AmmoOf(QTask* t) { return QTask_As<AmmoPickup>(t); }

void AmmoCreate(QTask* t, void*) {
  AmmoPickup* p = AmmoOf(t);
  std::memset(reinterpret_cast<u8*>(p) + sizeof(SectorInteriorObject), 0,
              sizeof(AmmoPickup) - sizeof(SectorInteriorObject));
  Mat3_Identity(p->orientation);
  CreateObject(t, kPickupTree);
}

void AmmoDelete(QTask* t, void*) {
  DeleteObject(t, true);
  UnexportIfPlaced<AmmoPickup>(t);
}

// An unknown ammo id still leaves the pickup in its place, only without a model set here. The
// count needs no work, as it is a parameter itself.
void AmmoLoaded(QTask* t, void*) {
  AmmoPickup* p = AmmoOf(t);
  p->ammoId = EvalId(p->ammoIdText);
  Rigid(t)->orientation = p->orientation;
  if (const AmmoType* a = AmmoType_Find(p->ammoId)) SetModel(t, a->pickupModel, sizeof a->pickupModel);
  MoveTo(t, p->position);
}

void AmmoRun(QTask* t, void*) {
  if (AmmoOf(t)->pickedUp) QTask_Delete(t);
}

// The record carries the ammo id and the count; the body looks for its pouch in
// Human_OnAmmoPickup.
void AmmoTouch(QTask* t, void* param) {
  AmmoPickup* p = AmmoOf(t);
  QTask* toucher = Toucher(t, p->position, p->pickedUp, param);
  if (!toucher) return;
  AmmoPickupRecord record{p->ammoId, p->count};
  Give(toucher, g_ammo.event, &record);
  p->pickedUp = 1;
  if (QTask* root = Level_GetDynamicRoot()) StatusMessage_Send(root, "PICKEDUPAMMO", "STATUSSCREEN:ammo.spr", nullptr);
}

// ---- AddAmmo ----

AddAmmo* AddOf(QTask* t) { return QTask_As<AddAmmo>(t); }

// This type derives from the plain task and has no world object, so its own three fields are all
// there is to clear.
void AddCreate(QTask* t, void*) {
  AddAmmo* a = AddOf(t);
  std::memset(a->ammoIdText, 0, sizeof a->ammoIdText);
  a->count = 0;
  a->ammoId = 0;
}

void AddLoaded(QTask* t, void*) { AddOf(t)->ammoId = EvalId(AddOf(t)->ammoIdText); }

// Acts on the first run and deletes itself whether or not anything was added. The id must have
// been evaluated by AddLoaded before that. The ammo goes in only if the parent is a Human or
// derived from it, the id is known and the body has a pouch.
void AddRun(QTask* t, void*) {
  AddAmmo* a = AddOf(t);
  QTask* parent = t->parent;
  const u16 human = Human_GetTypeId();
  if (parent && human != kQTaskTypeUndefined && QTaskType_IsA(parent->type, human) && AmmoType_Find(a->ammoId))
    if (AmmoPouch* pouch = HumanPlayer_GetPouch(Human_Of(parent))) AmmoPouch_Add(pouch, a->ammoId, a->count);
  QTask_Delete(t);
}

// ---- definitions ----

template <class T>
ParamList* PlacedParams(T& proto, char (&idText)[32], EnumList* ids, i16* count) {
  // Position, orientation and id text make three entries; a count makes a fourth. The prototype is
  // a local of the calling Init and only shows where each member lies.
  ParamList* l = ParamList_Create(count ? 4 : 3);
  const u8 f = kParamFlagsDefault;
  Param_Declare(l, &proto, &proto.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(l, &proto, &proto.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(l, &proto, idText, i32(ParamType_GetEnumString32()), f, ids);
  if (count) Param_Declare(l, &proto, count, i32(ParamType_GetInt16()), f, nullptr);
  return l;
}

void SetPickupHandlers(u16 type, QTaskHandler create, QTaskHandler run, QTaskHandler remove, QTaskHandler loaded,
                       QTaskHandler touch, QTaskHandler exportVars, QTaskHandler unexportVars) {
  QTaskType_SetHandler(type, QTaskEvent_Create, create);
  QTaskType_SetHandler(type, QTaskEvent_Run, run);
  QTaskType_SetHandler(type, QTaskEvent_Delete, remove);
  // From here on a handler is set only if its event exists already, so the modules that own these
  // events have to be started before the pickups.
  QTaskType_SetHandlerIfAllocated(type, ParamEvent_GetDeclarations(), Declarations);
  QTaskType_SetHandlerIfAllocated(type, ParamEvent_LevelLoaded(), loaded);
  QTaskType_SetHandlerIfAllocated(type, LevelEvent_ExportVars(), exportVars);
  QTaskType_SetHandlerIfAllocated(type, LevelEvent_UnexportVars(), unexportVars);
  QTaskType_SetHandlerIfAllocated(type, GameEvent_SightTraceFilter(), AnswerNo);
  QTaskType_SetHandlerIfAllocated(type, GameEvent_CollisionTraceFilter(), AnswerNo);
  QTaskType_SetHandlerIfAllocated(type, GameEvent_PickupTouch(), touch);
}

}  // namespace

void Pickup_SetGunFactory(PickupGunFactory factory) { g_gunFactory = factory; }
PickupGunFactory Pickup_GetGunFactory() { return g_gunFactory; }

f32 Pickup_GetReach(const RigidDynCubeObj* rigid) {
  // Without a model the radius counts as 0, and the minimum reach applies.
  const f32 radius = rigid->model ? RigidDynCubeObj_GetRadius(rigid) : 0.0f;
  return radius > kPickupMinimumReach ? radius : kPickupMinimumReach;
}

// Tests an upright cylinder: the distance on the ground against the reach, and the height on its
// own. Offsets of 300 and 400 make 500 on the ground, however far apart the heights are. Being
// exactly at a limit is out of reach.
bool Pickup_IsInReach(const RigidDynCubeObj* rigid, const Vec3d& pickup, const Vec3d& toucher) {
  const f64 dx = pickup.x - toucher.x, dy = pickup.y - toucher.y;
  return std::sqrt(dx * dx + dy * dy) < f64(Pickup_GetReach(rigid)) && std::fabs(pickup.z - toucher.z) < kPickupReachHeight;
}

// Makes a weapon pickup at run time and finds the floor it will drop to. GunPickup_Init must have
// run, since the new task is of its type.
QTask* GunPickup_Spawn(QTask* parent, const Vec3d& position, const Mat3& orientation, i32 weaponId) {
  QTask* t = QTask_New(parent, g_gun.type, nullptr);
  GunPickup* p = GunOf(t);
  p->position = position;
  // Written as text because GunLoaded evaluates the text: 12 becomes "12" and is read back as 12.
  std::snprintf(p->weaponIdText, sizeof p->weaponIdText, "%d", weaponId);
  GunLoaded(t, nullptr);
  // On its side, with the dropped gun's heading.
  f32 a = 0.0f, b = 0.0f, c = 0.0f;
  Mat3_ToAngles(orientation, a, b, c);
  // Brings an angle above pi into the negative half, so that the sign tells the side: 5.0 becomes
  // about -1.28.
  const auto wrap = [](f32 x) { return x > f32(kPi) ? x - f32(2.0 * kPi) : x; };
  a = wrap(a);
  b = wrap(b);
  // A first angle beyond a quarter turn either way becomes a half turn and any other becomes 0.
  // The second snaps to plus or minus a quarter turn by its sign, and the third is kept. With 3.0,
  // -0.2 and c the result is pi, -pi/2 and c.
  const f32 flip = (a < -f32(kPi / 2) || a > f32(kPi / 2)) ? f32(kPi) : 0.0f;
  Mat3_FromAngles(p->orientation, flip, b < 0.0f ? -f32(kPi / 2) : f32(kPi / 2), c);
  // Set again, as GunLoaded gave the object the identity matrix from GunCreate.
  Rigid(t)->orientation = p->orientation;
  // The floor below, through everything that lets sight pass.
  p->restPosition = position;
  if (World* world = CurrentWorld()) {
    // The probe starts above the drop point, so a floor slightly higher is found too; the first
    // Fall then lifts the weapon onto it.
    const Vec3d from{position.x, position.y, position.z + kGunPickupProbeUp};
    const Vec3d to{position.x, position.y, position.z - kGunPickupProbeDown};
    GameCollisionFilterRecord filter{1, t};
    TraceResult hit{};
    hit.hitPoint = to;
    const int event = GameEvent_SightTraceFilter();
    DynCubeTree_TraceSegments(world, &hit, &from, &to, 1, Valid(event) ? u8(event) : kTraceNoFilter, &filter,
                              kTraceMaskAll);
    // With no floor inside the probe the rest height stays at the drop point and the weapon hangs
    // there. Otherwise the lift keeps it above the surface that was hit.
    if (hit.hit) p->restPosition = {hit.hitPoint.x, hit.hitPoint.y, hit.hitPoint.z + kGunPickupRestLift};
  }
  return t;
}

// A dead body takes nothing. A living one without a pouch stores nothing, yet the sound is played.
void Human_OnAmmoPickup(QTask* human, void* param) {
  const auto* r = static_cast<const AmmoPickupRecord*>(param);
  Human* h = Human_Of(human);
  if (!r || h->dead) return;
  if (AmmoPouch* pouch = HumanPlayer_GetPouch(h)) AmmoPouch_Add(pouch, r->ammoId, r->count);
  PlayPickupSound("weaponpickup_1");
}

// A weapon the body already carries is not created again: a pickup with 30 rounds adds 30 to the
// pouch. Otherwise the factory gets the id and the rounds and makes the weapon.
void Human_OnGunPickup(QTask* human, void* param) {
  const auto* r = static_cast<const GunPickupRecord*>(param);
  Human* h = Human_Of(human);
  if (!r || h->dead) return;
  if (QTask* carried = WeaponType_FindChildTask(human, r->weaponId)) {
    const WeaponType* def = WeaponType_FromTask(carried);
    // The weapon names its ammo by the other id, while the pouch is filled by ammoId, so the ammo
    // type has to be looked up in between. A null at any step means no rounds are added.
    const AmmoType* ammo = def ? AmmoType_FindByOtherId(def->ammoKind) : nullptr;
    AmmoPouch* pouch = ammo ? HumanPlayer_GetPouch(h) : nullptr;
    if (pouch) AmmoPouch_Add(pouch, ammo->ammoId, r->rounds);
  } else if (g_gunFactory) {
    g_gunFactory(human, 0, r->weaponId, r->rounds, 1);
  }
  PlayPickupSound("weaponpickup_1");
}

u16 GenericPickup_GetTypeId() { return g_generic.type; }
u16 GunPickup_GetTypeId() { return g_gun.type; }
u16 AmmoPickup_GetTypeId() { return g_ammo.type; }
u16 AddAmmo_GetTypeId() { return g_add.type; }
int GunPickup_GetEventId() { return g_gun.event; }
int AmmoPickup_GetEventId() { return g_ammo.event; }

// Takes no event, because a touch only sets the flag and sends nothing to the body. It alone of
// the pickups handles world insert and remove, which is why it tracks inWorld.
void GenericPickup_Init() {
  g_generic.type = QTaskType_Define("GenericPickup", sizeof(GenericPickup), SectorInteriorObject_GetTypeId(), 0);
  const u16 t = g_generic.type;
  SetPickupHandlers(t, GenericCreate, GenericRun, GenericDelete, GenericLoaded, GenericTouch,
                    OnExport<GenericPickup>, OnUnexport<GenericPickup>);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldInsert(), GenericWorldInsert);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldRemove(), GenericWorldRemove);
  QTaskType_SetHandlerIfAllocated(t, ComputerObject_GetDrawEventId(), GenericMapMarker);
  GenericPickup proto{};
  const u8 f = kParamFlagsDefault;
  g_generic.params = ParamList_Create(3);
  Param_Declare(g_generic.params, &proto, &proto.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_generic.params, &proto, &proto.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_generic.params, &proto, &proto.modelName, i32(ParamType_GetString16()), f, nullptr);
}
void GenericPickup_Shutdown() { Undefine(g_generic); }

void GunPickup_Init() {
  g_gun.type = QTaskType_Define("GunPickup", sizeof(GunPickup), SectorInteriorObject_GetTypeId(), 0);
  SetPickupHandlers(g_gun.type, GunCreate, GunRun, GunDelete, GunLoaded, GunTouch, OnExport<GunPickup>,
                    OnUnexport<GunPickup>);
  // The id must exist before SetBodyAnswer, which ignores an invalid one.
  g_gun.event = QTaskEvent_Allocate(QTask_GetBaseType());
  SetBodyAnswer(g_gun.event, Human_OnGunPickup);
  GunPickup proto{};
  // No count is declared: the rounds of a placed weapon come from its clip size in GunLoaded.
  g_gun.params = PlacedParams(proto, proto.weaponIdText, WeaponType_GetIdEnum(), nullptr);
}
void GunPickup_Shutdown() { Undefine(g_gun); }

void AmmoPickup_Init() {
  g_ammo.type = QTaskType_Define("AmmoPickup", sizeof(AmmoPickup), SectorInteriorObject_GetTypeId(), 0);
  SetPickupHandlers(g_ammo.type, AmmoCreate, AmmoRun, AmmoDelete, AmmoLoaded, AmmoTouch, OnExport<AmmoPickup>,
                    OnUnexport<AmmoPickup>);
  g_ammo.event = QTaskEvent_Allocate(QTask_GetBaseType());
  SetBodyAnswer(g_ammo.event, Human_OnAmmoPickup);
  AmmoPickup proto{};
  // Passing the count adds the fourth parameter, so the level sets how much ammo each pickup
  // holds.
  g_ammo.params = PlacedParams(proto, proto.ammoIdText, AmmoType_GetIdEnum(), &proto.count);
}
void AmmoPickup_Shutdown() { Undefine(g_ammo); }

void AddAmmo_Init() {
  // Built on the base task, so it needs none of the touch, trace or export handlers of the placed
  // pickups.
  g_add.type = QTaskType_Define("AddAmmo", sizeof(AddAmmo), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_add.type, QTaskEvent_Create, AddCreate);
  QTaskType_SetHandler(g_add.type, QTaskEvent_Run, AddRun);
  QTaskType_SetHandlerIfAllocated(g_add.type, ParamEvent_GetDeclarations(), Declarations);
  QTaskType_SetHandlerIfAllocated(g_add.type, ParamEvent_LevelLoaded(), AddLoaded);
  AddAmmo proto{};
  g_add.params = ParamList_Create(2);
  Param_Declare(g_add.params, &proto, &proto.ammoIdText, i32(ParamType_GetEnumString32()), kParamFlagsDefault,
                AmmoType_GetIdEnum());
  Param_Declare(g_add.params, &proto, &proto.count, i32(ParamType_GetInt16()), kParamFlagsDefault, nullptr);
}
void AddAmmo_Shutdown() { Undefine(g_add); }
