/*
 * Covers the carried mine weapon and the mine it leaves behind. A fresh trigger press traces along
 * the aim and, on a suitable surface, calls Mine_Spawn with the values of the weapon definition's
 * argument block. The placed mine first counts down its arming time, then waits for the proximity
 * event, then counts down again and hands over to the ExplodeObject code through triggerValue.
 * Mine_Init has to run before a mine can be placed, because Mine_Spawn returns null while the type
 * is undefined.
 */
#include "weapons/mine.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/physics/vehicle.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanmove.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "weapons/gun.h"
#include "world/geometry.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kTicksPerSecond = 30.0f;
constexpr f64 kUnitsPerMetre = 4096.0;
constexpr const char* kMapSprite = "COMPUTER:h_mine.spr";

u16 g_weapon = kQTaskTypeUndefined;
u16 g_mine = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
QTaskList* g_list = nullptr;

Mine* Of(QTask* t) { return QTask_As<Mine>(t); }

// Seconds of a level or weapon file in ticks, truncated: a negative, not-a-number or huge value
// would leave a count that never reaches zero.
i32 Ticks(f32 seconds) {
  constexpr f32 kMostTicks = 1.0e9f;
  const f32 ticks = seconds * kTicksPerSecond;
  // Written as a negated comparison so that a not-a-number value, which fails every comparison,
  // also ends as 0.
  if (!(ticks > 0.0f)) return 0;
  // The cap comes before the cast, because converting a float beyond the i32 range is undefined.
  // Fractions are dropped: 0.75 s is 22.5 ticks and gives 22.
  return ticks >= kMostTicks ? i32(kMostTicks) : i32(ticks);
}

void SetHandler(u16 type, int event, QTaskHandler handler) { QTaskType_SetHandlerIfAllocated(type, event, handler); }

// ---- the carried weapon ----

void WeaponCreate(QTask* task, void* param) {
  Gun_OnCreate(task, param);
  Gun* g = Gun_Of(task);
  std::snprintf(g->weaponIdText, sizeof g->weaponIdText, "%s", "WEAPON_ID_PROXIMITYMINE");
}

void AnswerArgsSize(QTask*, void* p) { *static_cast<i32*>(p) = sizeof(ProximityMineArgs); }

void ParseArgs(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  auto* a = static_cast<ProximityMineArgs*>(r->block);
  a->armSeconds = f32(Script_GetRealArg(r->call, u32(r->index)));
  a->countdownSeconds = f32(Script_GetRealArg(r->call, u32(r->index + 1)));
  a->activateRadius = f32(Script_GetRealArg(r->call, u32(r->index + 2)));
  a->explosionRadius = f32(Script_GetRealArg(r->call, u32(r->index + 3)));
  // Moves the index past the four reals just read, so that whatever reads the call next starts at
  // its own argument. This number must change together with the reads above.
  r->index += 4;
}

void Configure(QTask*, void* p) {
  auto* r = static_cast<WeaponConfigEventRecord*>(p);
  QTask* item = &r->item->header;
  ProximityMineArgs a{};
  a.armSeconds = Weapon_TuningValue(item, "Proximitymine - Time before arming (seconds)", 2.0f);
  a.countdownSeconds = Weapon_TuningValue(item, "Proximitymine - Countdown time (seconds)", 0.5f);
  a.activateRadius = Weapon_TuningValue(item, "Proximitymine - Activate radius (meters)", 1.5f);
  a.explosionRadius = Weapon_TuningValue(item, "Proximitymine - Explosion radius (meters)", 3.0f);
  Weapon_SetArgs(r->definition, &a, sizeof a);
}

bool IsA(const QTask* t, u16 type) { return t && type != kQTaskTypeUndefined && QTaskType_IsA(t->type, type); }
bool IsNamed(const QTask* t, const char* name) {
  // A type name that is not registered simply gives false, so the surface test also works while no
  // such type exists.
  return t && QTaskType_Exists(name) && QTaskType_IsA(t->type, QTaskType_FindByName(name));
}

// Bodies, panes, doors and vehicles carry no mine; the terrain (no object) does.
bool Carries(const QTask* hit) {
  if (!hit) return true;
  const u16 human = Human_GetTypeId();
  // The parent is tested too, so an object attached directly to a human refuses the mine just as
  // the body does.
  if (IsA(hit, human) || IsA(hit->parent, human)) return false;
  if (IsNamed(hit, "Glass") || IsNamed(hit, "Door")) return false;
  return !IsA(hit, Vehicle_GetTypeId());
}

World* TraceWorld(Gun* g) { return g->rigid.world ? g->rigid.world : Game_GetWorld() ? Game_GetWorld() : World_GetCurrent(); }

// ---- the placed mine ----

void MineCreate(QTask* task, void* param) {
  // The same three lists are walked in MineDelete. A list added to one place only would keep a
  // pointer to a deleted mine, or be asked to remove one it never held.
  for (QTaskList* l : {Game_GetProximityList(), g_list, Game_GetOrdnanceList()})
    if (l) QTaskList_Add(l, task);
  ExplodeObject_Create(task, param);
  Mine* m = Of(task);
  // Leaves armTicks at 0, and as that is not among the declared parameters, a mine from a level
  // file is armed from the start. Only Mine_Spawn sets a delay.
  std::memset(reinterpret_cast<u8*>(m) + sizeof(ExplodeObject), 0, sizeof(Mine) - sizeof(ExplodeObject));
  ExplodeObject_SetExplosion(task, 1.0f, 2.0f, 0.0f, 1.0f, 0.0f, 5, 1, "explo_proxy");
  std::snprintf(m->base.model, sizeof m->base.model, "%s", kMineModel);
  m->countdownSeconds = 0.75f;
  m->activateRadius = 3.0f;
}

void MineLoad(QTask* task, void* param) {
  ExplodeObject_Load(task, param);
  Mine* m = Of(task);
  // The ticks are derived here and not at creation, because the seconds are known only once the
  // parameters, or the arguments of Mine_Spawn, are in place.
  m->countdownTicks = Ticks(m->countdownSeconds);
}

void MineRun(QTask* task, void* param) {
  ExplodeObject_Run(task, param);
  Mine* m = Of(task);
  if (m->armTicks != 0) --m->armTicks;
  if (m->triggered) {
    // With 0.5 s the count starts at 15: fifteen runs bring it to 0 and the next one sets
    // triggerValue. ExplodeObject_Run has already run by then, so it can see the value in the
    // following run at the earliest.
    if (m->countdownTicks == 0) m->base.triggerValue = 1;
    else --m->countdownTicks;
  }
  // A mine leaves no wreck.
  if (m->base.isExploded) QTask_Delete(task);
}

void MineDelete(QTask* task, void* param) {
  for (QTaskList* l : {Game_GetProximityList(), g_list, Game_GetOrdnanceList()})
    if (l) QTaskList_Remove(l, task);
  ExplodeObject_Delete(task, param);
}

void MineHumanNear(QTask* task, void* param) {
  Mine* m = Of(task);
  const auto* r = static_cast<const HumanProximityRecord*>(param);
  // A mine that is already triggered is left alone, so a human who stays near neither restarts the
  // countdown nor repeats the sound.
  if (!r || m->markedOnMap || m->armTicks != 0 || m->triggered) return;
  const Vec3d d = r->position - m->base.position;
  // Measures to the edge of the human's sphere, not to its centre. With 1.5 m (6144 units) and a
  // human radius of 1000, the centre must be closer than 7144 units.
  if (Vec3d_Length(d) - f64(r->radius) >= f64(m->activateRadius) * kUnitsPerMetre) return;
  // In front of the surface it sticks to: along its second axis.
  const Vec3f out = Mat3_Column(m->base.orientation, 1);
  // The dot product is positive only on the outer side, so someone behind the wall that holds the
  // mine does not set it off.
  if (d.x * out.x + d.y * out.y + d.z * out.z <= 0.0) return;
  if (QTask* root = Level_GetDynamicRoot())
    if (QTask* s = SoundSys_CreateSound(root, "proxy_arm")) SoundSys_SetPosition(s, &m->base.position.x);
  // Set whether or not the sound could be created.
  m->triggered = 1;
}

Sprite* MapSprite() { return Computer_FindHighlightSprite(kMapSprite); }

void MineDrawOnMap(QTask* task, void* param) {
  Mine* m = Of(task);
  auto* r = static_cast<MapMarkerRecord*>(param);
  if (!r) return;
  // The pose and radius are filled in before the test below, so the sender of the event gets them
  // even for a mine that draws no marker. The pointers lead into the mine and hold only while it
  // exists.
  r->objectPosition = &m->base.position.x;
  r->objectOrientation = &m->base.orientation;
  r->radius = RigidDynCubeObj_GetRadius(&m->base.object.rigid);
  if (m->base.isExploded || !m->markedOnMap) return;
  r->sprite = MapSprite();
  if (r->sprite && r->sprite->frames) ComputerMap_DrawMarkerSprite(r);
}

void MineDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

void Gun_CallBaseDelete(QTask* task, void* param) { Gun_OnDelete(task, param); }

void Weapon_SetPose(QTask* task, void* param) { Gun_SetTransform(task, param); }

// There are three outcomes: a missing item is created with the fallback, an item of another type
// is left untouched and the fallback returned, and a real gives its own value.
f32 Weapon_TuningValue(QTask* item, const char* name, f32 fallback) {
  TagItem* tag = TagItem_Find(item, name);
  if (!tag) return TagItemReal32_Create(item, name, fallback)->value;
  if (!QTaskType_IsA(tag->header.type, TagItemReal32_GetTypeId())) return fallback;
  return reinterpret_cast<TagItemReal32*>(tag)->value;
}

void Weapon_SetArgs(WeaponType* def, const void* block, u32 size) {
  // The definition owns its block. The old one is freed before the copy, so the source must not be
  // the definition's current block.
  if (def->weaponArgs) Mem_Free(def->weaponArgs);
  def->weaponArgs = Mem_Alloc(size, 8);
  std::memcpy(def->weaponArgs, block, size);
}

void ProximityMine_Place(QTask* task, void* param) {
  auto* t = static_cast<WeaponTrigger*>(param);
  Gun* g = Gun_Of(task);
  if (!t) return;
  // The muzzle point and fire direction follow the trigger event even when nothing is pressed.
  if (t->firePosition) g->muzzlePoint = *t->firePosition;
  g->fireDirection = Mat3_Column(t->fireOrientation ? *t->fireOrientation : g->rigid.orientation, 1);
  // Only the change from released to pressed counts. The state is stored before the first return
  // that depends on it, so a trigger held down places one mine and not one each tick.
  const bool press = t->trigger && !g->lastTrigger;
  g->lastTrigger = t->trigger;
  const WeaponType* def = g->definition;
  World* world = TraceWorld(g);
  if (!press || !def || !world) return;
  const f64 reach = f64(def->range) * kUnitsPerMetre;
  const Vec3d& from = g->muzzlePoint;
  const Vec3f& d = g->fireDirection;
  const Vec3d to{from.x + d.x * reach, from.y + d.y * reach, from.z + d.z * reach};
  // Lists the weapon and its holder, since the segment starts close to both.
  BulletFilterRecord filter{{0, {task, Gun_GetHolder(g), nullptr}}, 1.0f};
  const int event = GameEvent_ShotTraceFilter();
  TraceResult hit{};
  hit.hitPoint = to;
  DynCubeTree_TraceSegments(world, &hit, &from, &to, 1, event >= 0 && event < 255 ? u8(event) : kTraceNoFilter, &filter,
                            kTraceMaskAll);
  if (!hit.hit || !Carries(hit.task)) return;
  Vec3f n = hit.worldNormal;
  const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // A normal without length gives no direction to stand the mine on, and dividing by it would
  // spoil the whole matrix.
  if (length == 0.0f) return;
  const f32 out[3] = {n.x / length, n.y / length, n.z / length};
  Mat3 orientation{};
  Math_MatrixFromDirection(&orientation, out);
  QTask* root = Level_GetDynamicRoot();
  if (!root) return;
  const auto* a = static_cast<const ProximityMineArgs*>(def->weaponArgs);
  // These fallback values equal those in Configure, so a definition without a block behaves like
  // one with untouched tuning. Change both together.
  const ProximityMineArgs values = a ? *a : ProximityMineArgs{2.0f, 0.5f, 1.5f, 3.0f};
  char model[sizeof def->modelName + 1];
  // The name may fill its field without a terminator, so the precision limits the read and the
  // buffer has one byte more.
  std::snprintf(model, sizeof model, "%.*s", int(sizeof def->modelName), def->modelName);
  Mine_Spawn(root, hit.hitPoint, orientation, model, Ticks(values.armSeconds), values.countdownSeconds,
             values.activateRadius, values.explosionRadius, t->secondaryTrigger ? 1 : 0);
  // Reached only once a surface has been accepted: a press at the sky or at a body costs no round
  // and reports no shot.
  if (g->clipRounds > 0) --g->clipRounds;
  t->shotFired = 1;
}

QTask* Mine_Spawn(QTask* parent, const Vec3d& position, const Mat3& orientation, const char* model, i32 armTicks,
                  f32 countdownSeconds, f32 activateRadius, f32 explosionRadius, u8 markedOnMap) {
  if (g_mine == kQTaskTypeUndefined) return nullptr;
  QTask* task = QTask_New(parent, g_mine, nullptr);
  Mine* m = Of(task);
  m->base.position = position;
  m->base.orientation = orientation;
  std::snprintf(m->base.model, sizeof m->base.model, "%s", model ? model : kMineModel);
  m->countdownSeconds = countdownSeconds;
  // A negative delay becomes 0; in MineRun it would count further down and not reach zero.
  m->armTicks = armTicks > 0 ? armTicks : 0;
  m->activateRadius = activateRadius;
  m->markedOnMap = markedOnMap;
  ExplodeObject_SetExplosion(task, 1.0f, explosionRadius, 0.0f, 1.0f, 0.0f, 5, 1, "explo_proxy");
  // Runs the level-loaded step by hand for a mine that comes from no level file. It must follow
  // the assignments above, as it turns countdownSeconds into ticks.
  MineLoad(task, nullptr);
  return task;
}

QTaskList* Mine_GetList() { return g_list; }

void Mine_SetOff(QTask* mine) {
  if (!mine || !QTaskType_IsA(mine->type, g_mine)) return;
  Mine* m = Of(mine);
  // Neither the arming delay nor the map mark is looked at, so this also works on a mine that
  // ignores passers-by. A mine already counting goes back to 9, and so does each repeated call.
  if (m->base.isExploded) return;
  m->triggered = 1;
  m->countdownTicks = 9;
}
u16 ProximityMine_GetTypeId() { return g_weapon; }
u16 Mine_GetTypeId() { return g_mine; }

void ProximityMine_Init() {
  g_weapon = QTaskType_Define("ProximityMine", sizeof(Gun), Gun_GetTypeId(), 0);
  const u16 t = g_weapon;
  QTaskType_SetHandler(t, QTaskEvent_Create, WeaponCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Gun_CallBaseDelete);
  SetHandler(t, ItemSlotEvent_SetTransform(), Weapon_SetPose);
  SetHandler(t, HumanEvent_Trigger(), ProximityMine_Place);
  SetHandler(t, WeaponTypeEvent_ParseWeaponArgs(), ParseArgs);
  SetHandler(t, WeaponTypeEvent_GetWeaponArgsSize(), AnswerArgsSize);
  SetHandler(t, WeaponConfig_GetEvent(), Configure);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_PROXIMITYMINE", t);
}

void ProximityMine_Shutdown() { Gun_UndefineType(&g_weapon, "TASKTYPE_PROXIMITYMINE"); }

void Mine_Init() {
  g_list = QTaskList_Create(kMineListSize);
  g_mine = QTaskType_Define("Mine", sizeof(Mine), ExplodeObject_GetTypeId(), 0);
  const u16 t = g_mine;
  QTaskType_SetHandler(t, QTaskEvent_Create, MineCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, MineRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, MineDelete);
  SetHandler(t, ParamEvent_GetDeclarations(), MineDeclarations);
  SetHandler(t, ParamEvent_LevelLoaded(), MineLoad);
  SetHandler(t, GameEvent_HumanProximity(), MineHumanNear);
  SetHandler(t, ComputerObject_GetDrawEventId(), MineDrawOnMap);
  // The prototype only shows where the fields lie within a Mine; it is gone when this function
  // returns.
  Mine proto{};
  // Extends the parameters of ExplodeObject, which must therefore be initialised first. The 2
  // matches the two declarations below.
  g_params = ParamList_Grow(ExplodeObject_GetParamList(), 2);
  Param_Declare(g_params, &proto, &proto.activateRadius, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &proto, &proto.countdownSeconds, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_MINE", t);
}

void Mine_Shutdown() {
  if (g_mine != kQTaskTypeUndefined) {
    if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_MINE");
    // The type goes before the parameter list and the mine list, which its handlers use.
    QTaskType_Undefine(g_mine);
  }
  g_mine = kQTaskTypeUndefined;
  if (g_params) ParamList_Free(g_params);
  g_params = nullptr;
  if (g_list) QTaskList_Destroy(g_list);
  g_list = nullptr;
}
