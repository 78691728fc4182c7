/*
 * Launches guided missiles, flies them one tick at a time and blows them up on contact. A weapon
 * shot reaches Missile_Launch through Missile_OnLaunchShot, while a missile placed in a level is
 * finished by Missile_Load. On a run, steering writes commands into the vehicle's requested block,
 * smoke is laid, and Missile_UpdatePhysics eases the current block towards those commands, turns
 * the body and simulates it. Ground contact then ends in an explosion and the deletion of the
 * task. The missiles share one random state, one task type and a table of configured model names,
 * so Missile_Init has to run before any of this.
 */
#include "level_objects/vehicles/missile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ai/aievent.h"
#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physicsobjtype.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/shell/levelflow.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"
#include "level/level.h"
#include "level_objects/vehicles/vehicleshared.h"
#include "platform/input/keyboard.h"
#include "render/effects/particles.h"
#include "weapons/explosion.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kDegrees = 0.017453292f;
constexpr f32 kDragFactor = 0.000327f;
constexpr f32 kLinearDamping = 0.95f;
constexpr f32 kAngularDamping = 0.92f;
constexpr f64 kStraightAhead = 4096000.0;  // 1000 m
// With 4096 units to the metre, as the 1000 m constants show, this is 3 m.
constexpr f64 kHindLengthening = 12288.0;
constexpr f64 kAntitankReach = 122880.0;   // 30 m
constexpr f64 kAntitankClimb = 102400.0;   // 25 m
constexpr f64 kOffWorldProbe = 4096000.0;  // 1000 m down
constexpr f64 kBurnProbe = 12288.0;
constexpr i32 kProbeEvery = 32;  // ticks of the level flow
constexpr f32 kTrailRise = 0.021777778f;
constexpr f32 kTrailColour = 12.7f;
constexpr f32 kTrailViewDistance = 2048000.0f;
constexpr u32 kTrailRenderFlags = 0x1080000;
constexpr f32 kTrailSpin = 0.037699115f;
constexpr f32 kTwoPi = 6.2831855f;
// DirectInput codes of the arrow keys.
constexpr u8 kKeyUp = 0xC8, kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyDown = 0xD0;

// The undefined value also means "not initialised": Missile_Shutdown tests it before undoing
// anything.
u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
// One sequence for the missiles together: an added or dropped draw shifts every later one, for
// smoke and tumbling alike.
RandState g_random{};

// The model names that the weapon configuration gave the weapon definitions.
struct ConfiguredModel {
  const WeaponType* definition;
  char model[kMissileModelNameSize];
};
// Searched linearly by definition pointer; only the first g_configuredCount entries are valid.
ConfiguredModel g_configured[kWeaponTypeMax];
u32 g_configuredCount = 0;

Missile* Of(QTask* t) { return QTask_As<Missile>(t); }
QTask* TaskOf(Missile* m) { return &m->vehicle.physics.rigid.dyn.qobj.task; }
PhysicsObj& Phys(Missile* m) { return m->vehicle.physics; }
Vec3d& Position(Missile* m) { return m->vehicle.physics.rigid.dyn.qobj.position; }
Mat3& Orientation(Missile* m) { return m->vehicle.physics.rigid.orientation; }

f32 Draw() { return f32(Rand_Float(g_random)); }

World* GameWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

// Clearing the handle makes a second release of the same field do nothing.
void Release(QTaskHandle& h) {
  if (h) QTaskHandle_Release(h);
  h = nullptr;
}

QTaskHandle HandleOf(QTask* t) { return t ? QTaskHandle_New(t) : nullptr; }

// The trail is a task of its own and can be absent, so callers test the result before using it.
Particle2DDynCubeObjTask* Trail(Missile* m) {
  return reinterpret_cast<Particle2DDynCubeObjTask*>(QTaskHandle_Get(m->smokeTrail));
}

// The type test guards the cast: only the extra block of a missile's physics type has the layout
// that ParseArgs fills. Null covers a missing type, a missing block and another kind of object.
const MissileBlock* BlockOf(const PhysicsObjType* t) {
  return t && t->extra && QTaskType_IsA(t->taskType, g_type) ? static_cast<const MissileBlock*>(t->extra) : nullptr;
}

i32 RoundToInt(f32 v) { return i32(std::lround(v)); }

// The smoke settings are copied before the early returns, because Missile_EmitSmoke reads them
// from the missile even when no trail could be made.
void StartTrail(Missile* m, const MissileBlock& b) {
  m->smokeInterval = b.smokeInterval;
  m->smokeSize = b.smokeSize;
  m->smokeLife = b.smokeLife;
  m->smokeTicks = 0;
  QTask* root = Level_GetDynamicRoot();
  World* world = GameWorld();
  if (!root || !world) return;
  const f32 rise[3] = {0.0f, 0.0f, kTrailRise};
  const f32 colour[3] = {kTrailColour, kTrailColour, kTrailColour};
  const f32 size[2] = {b.smokeSize, b.smokeSize};
  const f32 lifeTicks = b.smokeLife * 30.0f;
  // Relative growth per tick, at 30 ticks to the second. A puff going from 4096 to 12288 units in
  // 2 s grows by (3 - 1) / 60, about 0.033 of its size a tick. A zero size or life would divide by
  // zero, so it gives no growth.
  const f32 growth = b.smokeSize != 0.0f && lifeTicks != 0.0f ? (b.smokeEndSize / b.smokeSize - 1.0f) / lifeTicks : 0.0f;
  Particle2DDynCubeObjTask* trail =
      Particles_Create(root, world, b.sprite, rise, colour, size, kTrailViewDistance, kTrailRenderFlags, 0,
                       std::isfinite(growth) ? growth : 0.0f, 0.0f, i32(kMissileTrailCapacity), nullptr);
  if (!trail) return;
  // An empty system deletes itself at its next run: it waits for the missile's first puff,
  // and gets leave to go once the missile is gone.
  Particles_SetAutoDelete(trail, 0);
  m->smokeTrail = QTaskHandle_New(&trail->base.qobj.task);
}

void StartFlightSound(Missile* m, const MissileBlock& b) {
  QTask* sound = SoundSys_CreateSound(TaskOf(m), b.flightSound);
  if (!sound) return;
  const f64 at[3] = {Position(m).x, Position(m).y, Position(m).z};
  SoundSys_SetPosition(sound, at);
  m->flightSound = QTaskHandle_New(sound);
}

void MoveTo(Missile* m, const Vec3d& at) { VehicleBody_MoveTo(&m->vehicle, at); }

void PoseToParts(Missile* m) { VehicleBody_PoseToParts(&m->vehicle); }

// The task header is already in use when this handler runs, so clearing starts just behind it. The
// clearing has to precede the vehicle calls, or it would wipe what they set up.
void Create(QTask* task, void*) {
  Missile* m = Of(task);
  std::memset(reinterpret_cast<u8*>(m) + sizeof(QTask), 0, sizeof *m - sizeof(QTask));
  VehicleBody_CreateInWorld(task);
  Vehicle_Setup(task);
  Mat3_Identity(m->startOrientation);
  m->startThrust = 0.0f;
}

// The trail must get its leave to go while its handle still stands, since Trail looks it up
// through that handle. The smoke then outlives the missile until its last puff has gone.
void Delete(QTask* task, void*) {
  Missile* m = Of(task);
  Vehicle_Release(task);
  for (QTaskHandle* h : {&m->owner, &m->shooter, &m->homingTarget, &m->flightSound}) Release(*h);
  if (Particle2DDynCubeObjTask* trail = Trail(m)) Particles_SetAutoDelete(trail, 1);
  Release(m->smokeTrail);
  VehicleBody_LeaveWorld(&m->vehicle);
}

void GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// Bullets, projectiles, other missiles and every trace that asks pass through a missile.
void AnswerNo(QTask*, void* record) { *static_cast<u8*>(record) = 0; }

// Each call takes one argument and moves the index on, so the order of the calls is the order of
// the script's arguments.
f32 Real(const ScriptArgs* a, u32& i) { return f32(Script_GetRealArg(a, i++)); }
i32 Int(const ScriptArgs* a, u32& i) { return Script_GetIntArg(a, i++); }

// The vehicle's part is parsed first, and i refers to the record's own index. The missile's
// arguments are therefore read from where the vehicle's end, and the index is left behind the last
// one.
void ParseArgs(QTask* none, void* param) {
  Vehicle_ParseTypeArgs(none, param);
  auto* p = static_cast<PhysicsObjTypeParseArgs*>(param);
  auto* b = static_cast<MissileBlock*>(p->block);
  const ScriptArgs* a = p->args;
  u32& i = p->next;
  b->smokeKind = Int(a, i);
  b->missileType = Int(a, i);
  b->fuel = Real(a, i);
  // Per second in the script, per tick in the block: a use of 3 becomes 0.1.
  b->fuelUse = Real(a, i) * 0.033333335f;
  b->spare = Real(a, i);
  // Metres in the script, units in the block.
  b->smokeSize = Real(a, i) * 4096.0f;
  b->smokeEndSize = Real(a, i) * 4096.0f;
  b->smokeInterval = Real(a, i);
  b->smokeLife = Real(a, i);
  Script_GetStringArg(a, i++, b->smokeSprite, sizeof b->smokeSprite);
  Script_GetStringArg(a, i++, b->flightSound, sizeof b->flightSound);
  // The sprite can be registered only after its name has been read two lines above.
  b->sprite = Game_RegisterSprite(b->smokeSprite);
}

void ArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(MissileBlock); }

// The shot's block is nothing but a model name, with the size that ShotArgsSize reports;
// Missile_OnLaunchShot reads it back as a string.
void ParseShotArgs(QTask*, void* param) {
  auto* r = static_cast<ArgsParseRecord*>(param);
  auto* model = static_cast<char*>(r->block);
  Script_GetStringArg(r->call, u32(r->index), model, kMissileModelNameSize);
  r->index += 1;
}

void ShotArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = kMissileModelNameSize; }

// The drag points of a launch: the block's, with points 2 and 3 the mirror images of 0 and 1
// along the missile's length.
void CopyDragPoints(Missile* m, const MissileBlock& b) {
  // The points are copied into the missile so that mirroring leaves the shared type block
  // unchanged. Whatever the block held in points 2 and 3 is overwritten: a point 0 at y = 2000
  // puts point 2 at y = -2000.
  std::memcpy(m->dragPoints, b.vehicle.dragPoints, sizeof m->dragPoints);
  for (int k = 0; k < 2; ++k) {
    m->dragPoints[k + 2] = m->dragPoints[k];
    m->dragPoints[k + 2].point.y = -m->dragPoints[k].point.y;
  }
}

// o x R, re-orthonormalised once its change counter runs high.
void Turn(Mat3& o, const Mat3& R) { Mat3_Compose(o, o, R); }

// Turns the missile type and target into pitch and yaw commands, either directly or through
// Missile_SteerTo. A type without a case leaves the commands as they were and returns false.
bool Steer(Missile* m, const MissileBlock& b) {
  Vehicle& v = m->vehicle;
  f32& pitchCommand = v.requested[kMissilePitch];
  f32& yawCommand = v.requested[kMissileYaw];
  const Vec3d& p = Position(m);
  const Vec3d& t = m->targetPoint;
  switch (b.missileType) {
    case MISSILE_TYPE_MISSILE_DIRECT:
      pitchCommand = yawCommand = 0.0f;
      return true;
    case MISSILE_TYPE_HIND_HELICOPTER: {
      const Vec3d d{p.x - t.x, p.y - t.y, p.z - t.z};
      const f64 k = Vec3d_Dot(d, m->launchOffset);
      Vec3d aim{k * d.x, k * d.y, k * d.z};
      // The vector itself is the aim; without a direction (on the plane across the launch line
      // through the target) it is not lengthened.
      const f64 length = Vec3d_Length(aim);
      if (length > 0.0) aim = {aim.x + kHindLengthening * aim.x / length, aim.y + kHindLengthening * aim.y / length,
                              aim.z + kHindLengthening * aim.z / length};
      Missile_SteerTo(m, aim);
      return true;
    }
    // Distance is measured on the ground plane, ignoring height. From 50 m away the aim is 25 m
    // above the target, which makes the missile climb; within 30 m it falls through to the
    // ballistic aim and comes down.
    case MISSILE_TYPE_MISSILE_ANTITANK: {
      const f64 dx = t.x - p.x, dy = t.y - p.y;
      if (std::sqrt(dx * dx + dy * dy) > kAntitankReach) {
        Missile_SteerTo(m, {t.x, t.y, t.z + kAntitankClimb});
        return true;
      }
      [[fallthrough]];
    }
    // The aim lies above the target by an eighth of the remaining distance: 10 m at 80 m, 1 m at 8
    // m. The lead shrinks to nothing on arrival.
    case MISSILE_TYPE_MISSILE_BALLISTIC: {
      const Vec3d d{t.x - p.x, t.y - p.y, t.z - p.z};
      Missile_SteerTo(m, {t.x, t.y, t.z + Vec3d_Length(d) / 8.0});
      return true;
    }
    // Opposite arrow keys are subtracted, so holding both gives no command.
    case MISSILE_TYPE_MISSILE_KEYBOARD:
      yawCommand = f32(Keyboard_IsDown(kKeyRight)) - f32(Keyboard_IsDown(kKeyLeft));
      pitchCommand = f32(Keyboard_IsDown(kKeyDown)) - f32(Keyboard_IsDown(kKeyUp));
      return true;
    default:
      return false;
  }
}

// What lies straight below the missile within `depth`, the missile left out.
TraceResult ProbeDown(Missile* m, f64 depth) {
  // The empty result reads as "no hit", which is also the answer for a missile without a world.
  TraceResult below{};
  World* world = Phys(m).rigid.world;
  if (!world) return below;
  // A negative length makes the vertical trace go downwards.
  const f64 length = -depth;
  TraceFilterRecord filter{1, TaskOf(m)};
  DynCubeTree_TraceVertical(world, &below, &Position(m), 1, &length, QTaskEvent_TraceExclude, &filter, kTraceMaskAll);
  return below;
}

// The probe and the explosion need the missile's position, so the task is deleted last. The
// explosion gets the surface below only if there is one within 3 m; otherwise it gets null.
void Explode(Missile* m) {
  const TraceResult below = ProbeDown(m, kBurnProbe);
  const f64 at[3] = {Position(m).x, Position(m).y, Position(m).z};
  Explosion_Spawn(at, 1, 1, 5.0f, 10240.0f, 7168.0f, 6144.0f, 10, 5, below.hit ? &below : nullptr, "1009_01_1",
                  "explo_03_l",
                  AIEVENT_EXPLOSION, AIEventFilter_InRange, 102400.0f, m->weapon);
  QTask_Delete(TaskOf(m));
}

}  // namespace

const MissileBlock* Missile_GetBlock(const Missile* m) { return BlockOf(m->vehicle.physics.physicsType); }
RandState& Missile_GetRandom() { return g_random; }
u16 Missile_GetTypeId() { return g_type; }

// Builds a flying missile in one call, without going through Missile_Load. An unknown model, or
// one without a missile physics type, is fatal. The owner, shooter, target point, target task and
// model may each be null.
QTask* Missile_Launch(QTask* parent, QTask* owner, QTask* shooter, const Vec3d& position, const Mat3& orientation,
                      f32 speed, const Vec3d* targetPoint, QTask* targetTask, const char* model,
                      const WeaponType* weapon) {
  const char* name = model ? model : "";
  VirModel* virModel = VirModel_Find(name);
  if (!virModel) Sys_Fatal("VirModel \"%s\" not available", name);
  const PhysicsObjType* type = PhysicsObjType_FindByModel(name);
  const MissileBlock* b = BlockOf(type);
  if (!b) Sys_Fatal("Missile: model \"%s\" has no missile physics type", name);
  QTask* task = QTask_New(parent, g_type, nullptr);
  Missile* m = Of(task);
  Orientation(m) = orientation;
  RigidDynCubeObj_SetModel(task, virModel);
  MoveTo(m, position);
  Phys(m).physicsType = type;
  PhysicsObj_SetType(task, type);
  m->fuelLeft = b->fuel;
  CopyDragPoints(m, *b);
  std::memset(Phys(m).modelName, 0, kPhysicsObjModelNameSize);
  // The buffer was just cleared and at most its size less one is copied, so the name stays
  // terminated even when cut.
  std::memcpy(Phys(m).modelName, name, strnlen(name, kPhysicsObjModelNameSize - 1));
  // Current and requested start equal, so a launched missile has full thrust on its first tick
  // instead of building it up.
  m->vehicle.current[kMissileThrust] = m->vehicle.requested[kMissileThrust] = 1.0f;
  // Old parts go first, so that creating the new ones cannot leave two sets.
  Vehicle_DeleteParts(task);
  Vehicle_CreateParts(task);
  StartTrail(m, *b);
  StartFlightSound(m, *b);
  m->owner = HandleOf(owner);
  m->shooter = HandleOf(shooter);
  // Column 1 is the missile's y axis, the direction it flies in.
  const Vec3f forward = Mat3_Column(orientation, 1);
  // The type decides which target counts: a direct missile ignores both arguments, the helicopter
  // type takes only the point, and for the rest a target task wins over a point.
  if (b->missileType == MISSILE_TYPE_MISSILE_DIRECT) {
    m->targetPoint = {position.x + kStraightAhead * forward.x, position.y + kStraightAhead * forward.y,
                      position.z + kStraightAhead * forward.z};
  } else if (b->missileType == MISSILE_TYPE_HIND_HELICOPTER) {
    if (targetPoint) {
      // The launch line is fixed here and not updated in flight; Steer measures the missile's
      // place against it.
      m->launchOffset = {targetPoint->x - position.x, targetPoint->y - position.y, targetPoint->z - position.z};
      m->targetPoint = *targetPoint;
    }
  } else if (targetTask) {
    // Only the handle is kept; Missile_Run fetches the position before it steers, so the target
    // point need not be set here.
    m->homingTarget = QTaskHandle_New(targetTask);
  } else if (targetPoint) {
    m->targetPoint = *targetPoint;
  }
  RigidBody& body = Phys(m).body;
  body.velocity = forward * (speed * kMissileSpeedToUnits);
  // The body's speed has to be brought in line after its velocity is written directly.
  RigidBody_UpdateSpeed(&body);
  m->weapon = weapon;
  PoseToParts(m);
  return task;
}

// A shot lacking its definition, muzzle point or orientation is dropped, as is one fired when
// there is no dynamic root to own the missile.
void Missile_OnLaunchShot(QTask*, void* param) {
  const auto* shot = static_cast<const ShotRecord*>(param);
  QTask* root = Level_GetDynamicRoot();
  if (!shot || !shot->definition || !shot->muzzlePoint || !shot->shotOrientation || !root) return;
  const Vec3d at{shot->muzzlePoint[0], shot->muzzlePoint[1], shot->muzzlePoint[2]};
  // The record's two reserved words never carry a target here: the weapon type leaves them 0.
  const char* model = shot->definition->shotArgs ? static_cast<const char*>(shot->definition->shotArgs) : "";
  char name[kMissileModelNameSize] = {};
  std::memcpy(name, model, strnlen(model, kMissileModelNameSize - 1));
  Missile_Launch(root, shot->firer, shot->holder, at, *shot->shotOrientation, shot->definition->throwSpeed, nullptr,
                 nullptr, name, shot->definition);
}

// Takes the model name from the weapon item's tag. A missing tag is created with the default name,
// and a tag of another value type is left alone while the default is used.
void Missile_OnWeaponConfig(QTask*, void* param) {
  auto* r = static_cast<WeaponConfigEventRecord*>(param);
  if (!r || !r->item || !r->definition) return;
  static constexpr char kTag[] = "Missile - Model";
  QTask* item = &r->item->header;
  const char* value = kMissileConfigModel;
  TagItem* tag = TagItem_Find(item, kTag);
  if (!tag)
    value = TagItemString16_Create(item, kTag, kMissileConfigModel)->value;
  else if (tag->valueType == ParamType_GetString16())
    value = reinterpret_cast<TagItemString16*>(tag)->value;
  // A definition configured again reuses its entry, so the later name replaces the earlier one.
  ConfiguredModel* slot = nullptr;
  for (u32 i = 0; i < g_configuredCount && !slot; ++i)
    if (g_configured[i].definition == r->definition) slot = &g_configured[i];
  if (!slot) {
    if (g_configuredCount == kWeaponTypeMax) return;  // one per definition: the table cannot fill
    slot = &g_configured[g_configuredCount++];
    slot->definition = r->definition;
  }
  std::memset(slot->model, 0, sizeof slot->model);
  std::memcpy(slot->model, value, strnlen(value, sizeof slot->model - 1));
}

// The pointer leads into the table: configuring the same definition again changes the text behind
// it. An unknown definition gives an empty string, not null.
const char* Missile_GetConfiguredModel(const WeaponType* definition) {
  for (u32 i = 0; i < g_configuredCount; ++i)
    if (g_configured[i].definition == definition) return g_configured[i].model;
  return "";
}

// The transposed orientation brings the offset to the aim into the missile's own axes, where pitch
// and heading are the errors to correct. They are clamped to the command range, so a heading of
// 1.8 commands 1, while small errors steer gently.
void Missile_SteerTo(Missile* m, const Vec3d& aim) {
  const Vec3d& p = Position(m);
  const Vec3d local = Mat3_TransposeTransformVec3d(Orientation(m), {aim.x - p.x, aim.y - p.y, aim.z - p.z});
  m->vehicle.requested[kMissilePitch] = f32(std::clamp(Math_VectorPitch(local), -1.0, 1.0));
  m->vehicle.requested[kMissileYaw] = f32(std::clamp(Math_VectorHeading(local), -1.0, 1.0));
}

// One tick of flight: ease the controls, turn the body, apply thrust, burn fuel, then simulate.
// The turn comes before the simulation, so drag sees the new orientation.
void Missile_UpdatePhysics(Missile* m) {
  const MissileBlock* b = Missile_GetBlock(m);
  Vehicle& v = m->vehicle;
  PhysicsObj& phys = Phys(m);
  QTask* task = TaskOf(m);
  // Without a block the values stay 0: thrust gets no step and no force, and the turning angles
  // come out as 0.
  f32 V[10] = {};
  if (b) std::memcpy(V, b->vehicle.handling, sizeof V);
  f32& thrust = v.current[kMissileThrust];
  const f32 command = v.requested[kMissileThrust];
  // Thrust changes at one rate from 0.7 upwards and at another below it. With V[9] = 0.05, a
  // thrust of 0.68 rises to 0.73, and the next step is V[8]. The limits below stop it from
  // overshooting the command.
  const f32 step = thrust >= 0.7f ? V[8] : V[9];
  if (thrust < command)
    thrust = std::fmin(thrust + step, command);
  else if (thrust > command)
    thrust = std::fmax(thrust - step, command);
  // Snapping to exactly 0 lets the test before the thrust force work as an equality.
  if (thrust < 0.001f) thrust = 0.0f;
  f32& pitch = v.current[kMissilePitch];
  f32& roll = v.current[kMissileRoll];
  f32& yaw = v.current[kMissileYaw];
  // Each rate keeps a share of its old value and takes the rest from the command. With V[2] = 0.9
  // and a command of 1, pitch goes 0, 0.1, 0.19 and so on; a larger share answers more slowly.
  pitch = V[2] * pitch + (1.0f - V[2]) * v.requested[kMissilePitch];
  roll = V[4] * roll + (1.0f - V[4]) * v.requested[kMissileRoll];
  yaw = V[6] * yaw + (1.0f - V[6]) * v.requested[kMissileYaw];
  Mat3& o = Orientation(m);
  if (pitch != 0.0f || roll != 0.0f || yaw != 0.0f) {
    Mat3 R;
    // The rate scales a number of degrees per tick: a pitch of 0.5 with V[1] = 4 turns by 2
    // degrees. Both turns are about the missile's own axes, so swapping their order would give a
    // different attitude.
    Mat3_RotationX(R, pitch * V[1] * kDegrees);
    Turn(o, R);
    Mat3_RotationZ(R, yaw * V[5] * kDegrees);
    Turn(o, R);
  }
  // Out of fuel the missile tumbles by small random angles. For draws from 0 to 1 the second angle
  // runs from -0.03 to 0.07 and the third from -0.07 to 0.03, so it drifts to one side instead of
  // just shaking.
  if (m->fuelLeft == 0.0f) {
    const f32 r1 = Draw(), r2 = Draw(), r3 = Draw();
    Mat3 R;
    Mat3_FromAngles(R, (0.5f - r1) * 0.1f, (0.7f - r2) * 0.1f, (0.3f - r3) * 0.1f);
    Turn(o, R);
  }
  if (thrust != 0.0f && m->fuelLeft != 0.0f)
    RigidBody_AddForce(&phys.body, {{0.0f, V[7] * thrust * kPhysicsGravity, 0.0f}, {0.0f, 0.0f, 0.0f}});
  // Burnt after the thrust, so the tick that empties the tank still gets full force. The floor at
  // exactly 0 is what the fuel tests rely on.
  m->fuelLeft = std::fmax(0.0f, m->fuelLeft - (b ? b->fuelUse : 0.0f));
  if (!PhysicsObj_IsResting(task)) {
    // The block's count is capped at the size of the array it indexes.
    const i32 points = b ? std::min(b->vehicle.dragPointCount, i32(kVehicleMaxDragPoints)) : 0;
    if (points > 0)
      RigidBody_AddDragForces(m->dragPoints, points, kDragFactor, &phys.body, o, -phys.body.velocity);
    // The missile flies through its launchers.
    BulletFilterRecord filter{{1, {task, QTaskHandle_Get(m->owner), QTaskHandle_Get(m->shooter)}}, 1.0f};
    // The filter event travels as one byte with 255 kept out. An id of 300 would be cut to 44,
    // another event, so an id out of range means tracing without a filter.
    const int event = GameEvent_ShotTraceFilter();
    PhysicsObj_Simulate(task, kPhysicsGravity, kLinearDamping, kAngularDamping, phys.rigid.world,
                        event >= 0 && event < 255 ? u8(event) : kTraceNoFilter, &filter);
  }
  PoseToParts(m);
}

// Lays the puffs for the coming tick, starting at the exhaust point and spaced along the velocity.
// Missile_Run calls it before the body moves, so the puffs fill the path about to be flown.
void Missile_EmitSmoke(Missile* m) {
  // An interval of 3 smokes on each third call; an interval of 1 or less smokes on every call.
  if (++m->smokeTicks < RoundToInt(m->smokeInterval)) return;
  m->smokeTicks = 0;
  const f32 brightness = 0.15f + 0.3f * Draw();
  Vec3d point = Position(m);
  RigidDynCubeObj& rigid = Phys(m).rigid;
  // The model decides where smoke starts: at its only attachment point, at point 1 if it has
  // several, or at the missile's position if it has none.
  const i32 points = rigid.model && rigid.model->levelCount > 0 ? Model_GetAttachPointCount(rigid.model->lod[0]) : 0;
  if (points == 1) {
    f32 p0[3] = {0.0f, 0.0f, 0.0f};
    Model_GetAttachPoint(p0, &rigid, 0);
    const Vec3f turned = Mat3_Transform(rigid.orientation, {p0[0], -p0[1], p0[2]});
    point = {point.x + turned.x, point.y + turned.y, point.z + turned.z};
  } else if (points >= 2) {
    Vec3d offset{};
    Object_GetAttachPointOffset(&offset, TaskOf(m), 1);
    point = {point.x + offset.x, point.y + offset.y, point.z + offset.z};
  }
  const Vec3f& velocity = Phys(m).body.velocity;
  const f32 speed = Vec3f_Length(velocity);
  // However fine the data makes the spacing, one tick's path holds no more than the trail.
  f32 count = m->smokeSize > 0.0f ? std::round(speed / m->smokeSize) : 1.0f;
  // Written as a negation so that a NaN, which fails every comparison, also becomes 1. This keeps
  // the division by n below valid.
  if (!(count >= 1.0f)) count = 1.0f;
  // With puffs of 4096 units, a speed of 10000 a tick gives 2 of them. The cap is applied before
  // the conversion, since a huge float would not fit an integer.
  const i32 n = i32(std::fmin(count, f32(kMissileTrailCapacity)));
  const Vec3f step = velocity * (1.0f / f32(n));
  Vec3f direction = velocity;
  if (!Vec3f_IsZero(direction)) Vec3f_Normalize(direction);
  const f32 unit[3] = {direction.x, direction.y, direction.z};
  Particle2DDynCubeObjTask* trail = Trail(m);
  // A tenth of the nominal life in ticks: 6 for a life of 2 s. It is clamped because the particle
  // call takes 16 bits.
  const i16 delay = i16(std::clamp(std::lround(m->smokeLife * 3.0f), -32768L, 32767L));
  for (i32 i = 0; i < n; ++i) {
    const f32 spin = (0.5f - Draw()) * kTrailSpin;
    const f32 angle = Draw() * kTwoPi;
    // For draws from 0 to 1, a life of 2 s gives 36 to 54 ticks, so puffs laid together do not
    // vanish together.
    const i32 life = RoundToInt((0.6f + 0.3f * Draw()) * m->smokeLife * 30.0f);
    // The draws above are made even without a trail, so a missing one does not change the random
    // sequence.
    if (trail) Particles_Add(trail, point, unit, brightness, spin, angle, 1.0f, delay, life);
    point = {point.x + step.x, point.y + step.y, point.z + step.z};
  }
}

void Missile_Run(QTask* task, void*) {
  Missile* m = Of(task);
  // Once the target is gone its last position stays in targetPoint, and the missile flies on to
  // that.
  if (QTask* target = QTaskHandle_Get(m->homingTarget)) m->targetPoint = QTask_As<QObj>(target)->position;
  const MissileBlock* b = Missile_GetBlock(m);
  if (b) Steer(m, *b);
  if (b && m->fuelLeft != 0.0f && b->smokeKind != MISSILE_SMOKE_NONE) Missile_EmitSmoke(m);
  Missile_UpdatePhysics(m);
  // The sound follows after the physics step, so it sits at the new position.
  if (QTask* sound = QTaskHandle_Get(m->flightSound)) {
    const f64 at[3] = {Position(m).x, Position(m).y, Position(m).z};
    SoundSys_SetPosition(sound, at);
  }
  Vehicle_RunParts(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // The long probe runs only on each 32nd level tick, so a missile past the edge can fly on for up
  // to 31 ticks. It is then removed without an explosion.
  if (Phys(m).groundContacts == 0) {
    // Off the world: nothing below it at all.
    if (LevelFlow_GetTickCount() % kProbeEvery == 0 && !ProbeDown(m, kOffWorldProbe).hit) QTask_Delete(task);
    return;
  }
  // Explode deletes the task, so nothing may touch the missile after it.
  Explode(m);
}

// Finishes a missile placed by a level once its parameters are filled in. Unlike Missile_Launch,
// it reports a missing model and carries on.
void Missile_Load(QTask* task, void*) {
  Missile* m = Of(task);
  m->startOrientation = Orientation(m);
  char* name = Phys(m).modelName;
  // A name filling the whole parameter would have no terminator, and the lookups below need one.
  name[kPhysicsObjModelNameSize - 1] = '\0';
  Vehicle_DeleteParts(task);
  if (VirModel* model = VirModel_Find(name)) {
    RigidDynCubeObj_SetModel(task, model);
    const PhysicsObjType* type = PhysicsObjType_FindByModel(name);
    Phys(m).physicsType = type;
    PhysicsObj_SetType(task, type);
  } else {
    VehicleBody_MarkMissingModel(name);
  }
  m->vehicle.current[kMissileThrust] = m->vehicle.requested[kMissileThrust] = m->startThrust;
  MoveTo(m, Phys(m).startPosition);
  Vehicle_CreateParts(task);
  // The parts came into being during this event, so it is passed on to them by hand.
  if (QTask* parts = VehicleBody_Parts(&m->vehicle)) QTask_CallChildren(parts, ParamEvent_LevelLoaded(), nullptr);
}

namespace {

struct Constant {
  const char* name;
  i32 value;
};
// Registering and unregistering both walk this table, so a constant added here is handled by both.
constexpr Constant kConstants[] = {
    {"MISSILE_TYPE_MISSILE_DIRECT", MISSILE_TYPE_MISSILE_DIRECT},
    {"MISSILE_TYPE_HIND_HELICOPTER", MISSILE_TYPE_HIND_HELICOPTER},
    {"MISSILE_TYPE_MISSILE_BALLISTIC", MISSILE_TYPE_MISSILE_BALLISTIC},
    {"MISSILE_TYPE_MISSILE_ANTITANK", MISSILE_TYPE_MISSILE_ANTITANK},
    {"MISSILE_TYPE_MISSILE_KEYBOARD", MISSILE_TYPE_MISSILE_KEYBOARD},
    {"MISSILE_TYPE_BOMB", MISSILE_TYPE_BOMB},
    {"MISSILE_SMOKE_NONE", MISSILE_SMOKE_NONE},
    {"MISSILE_SMOKE_NORMAL", MISSILE_SMOKE_NORMAL},
};

}  // namespace

// The type is defined first, because the handlers, the parameter list and the script constant all
// hang on its id.
void Missile_Init() {
  Rand_Reset(g_random);
  g_configuredCount = 0;
  g_type = QTaskType_Define("Missile", sizeof(Missile), Vehicle_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Missile_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, AnswerNo);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_GetDeclarations(), GetParamDecl);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_LevelLoaded(), Missile_Load);
  QTaskType_SetHandlerIfAllocated(g_type, PhysicsObjTypeEvent_ParseArgs(), ParseArgs);
  QTaskType_SetHandlerIfAllocated(g_type, PhysicsObjTypeEvent_GetArgsSize(), ArgsSize);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponTypeEvent_LaunchShot(), Missile_OnLaunchShot);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponTypeEvent_ParseShotArgs(), ParseShotArgs);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponTypeEvent_GetShotArgsSize(), ShotArgsSize);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_ShotTraceFilter(), AnswerNo);
  QTaskType_SetHandlerIfAllocated(g_type, PhysicsObjEvent_Unsent(), QTask_NullHandler);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponConfig_GetEvent(), Missile_OnWeaponConfig);
  // A blank missile that only lends its address and those of its fields to the declarations; it is
  // gone when the function returns. The list is made for three parameters, matching the three
  // declared.
  Missile m{};
  ParamList* l = g_params = ParamList_Create(3);
  Param_Declare(l, &m, &m.vehicle.physics.startPosition, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &m, &m.vehicle.physics.rigid.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault,
                nullptr);
  Param_Declare(l, &m, &m.vehicle.physics.modelName, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  if (Script_IsInitialised()) {
    Script_RegisterIntConstant("TASKTYPE_MISSILE", g_type);
    for (const Constant& c : kConstants) Script_RegisterIntConstant(c.name, c.value);
  }
}

// A second call returns at once. The type id is given up last, after the script names and the
// parameter list that go with it.
void Missile_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) {
    for (const Constant& c : kConstants) Script_UnregisterSymbol(c.name);
    Script_UnregisterSymbol("TASKTYPE_MISSILE");
  }
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  g_configuredCount = 0;
}
