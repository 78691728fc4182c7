/*
 * Implements the Human task type, a body with bones that lives in the world, is hit, drawn, marked
 * on the map and shown on the heads-up display. Human_Init ties the handlers to their events,
 * Human_Create fills a new record, Human_LevelLoaded places it, and a derived type supplies the
 * skeleton. The pose is evaluated late: poseDirty marks it as stale, and drawing or a close
 * segment test brings it up to date. The state common to all humans, such as their list and event
 * ids, is in g_human. Many handlers are set only for events that exist already, so the modules
 * that own those events must be set up before Human_Init.
 */
#include "humans/human.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computermap.h"
#include "game/computer/markers.h"
#include "game/hitrecord.h"
#include "game/shell/statusscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "game/game.h"
#include "humans/deathzone.h"
#include "humans/humancamera.h"
#include "humans/humandamage.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "humans/pickup.h"
#include "render/blobshadow.h"
#include "render/bonerender.h"
#include "render/effects/particles.h"
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "render/rigidrender.h"
#include "render/screen/screen.h"
#include "world/bones/boneobj.h"
#include "world/collision.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/world.h"

namespace {

struct {
  // Doubles as the mark that the module is set up: Human_Shutdown returns at once while it is
  // undefined, and the checks for a human skip their type test.
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  QTaskList* all = nullptr;
  int nearMiss = -1;
  int punched = -1;
  u32 criteria = 0;
  u32 teamCriteria[kHumanTeamCriteria] = {};
  HumanBrainFunctions brain{};
  TextureRecord* shadowTexture = nullptr;
} g_human;

QTask* Task(Human* h) { return Human_Task(h); }

// Calls the base type's handler directly, so that a handler here can add to the base behaviour.
// Sending the event to the task instead would come back to the same handler without end.
void ParentCall(QTask* t, int event, void* param) {
  if (event < 0) return;
  if (QTaskHandler p = QTask_GetHandler(BoneDynCubeObj_GetTypeId(), event)) p(t, param);
}

World* CurrentWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

// The field owns at most one handle: the old one is released before it is overwritten, and a null
// task leaves the field empty.
void ReplaceHandle(QTaskHandle& handle, QTask* task) {
  if (handle) QTaskHandle_Release(handle);
  handle = task ? QTaskHandle_New(task) : nullptr;
}

void ReleaseHandle(QTaskHandle& handle) { ReplaceHandle(handle, nullptr); }

// Team -1 matches every human in Human_CountInArea.
void CountAll(const AreaActivate* area, i32* count) { Human_CountInArea(area, -1, count); }

// The callback has no parameter for a team, so each team gets its own function with the number
// compiled in.
template <i32 kTeam>
void CountTeam(const AreaActivate* area, i32* count) {
  Human_CountInArea(area, kTeam, count);
}

// The fold runs from left to right over the teams from 0 up, registering CRITERIA_HUMAN0,
// CRITERIA_HUMAN1 and so on, and keeps each result at the team's own index for
// Human_GetTeamCriteriaBit.
template <i32... kTeams>
void RegisterTeamCriteria(std::integer_sequence<i32, kTeams...>) {
  char name[32];
  ((std::snprintf(name, sizeof name, "CRITERIA_HUMAN%d", kTeams),
    g_human.teamCriteria[kTeams] = AreaActivate_RegisterCriteria(name, CountTeam<kTeams>)),
   ...);
}

// Answers 1.5 times channel 0 of the current frame of the task with id 0, or 0 when that task is
// missing or not a human. The integer form is cut off: a channel value of 2.5 gives 3.75 as a real
// and 3 as an integer.
ScriptValue* CutSceneDeltaTime(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  f64 v = 0.0;
  QTask* player = Level_GetTaskByID(0);
  if (player && g_human.type != kQTaskTypeUndefined && QTaskType_IsA(player->type, g_human.type))
    v = 1.5 * f64(Human_Of(player)->currentFrame.channels[0]);
  out->intValue = i32(v);
  out->realValue = v;
  out->stringValue = "";
  return out;
}

// Binding and unbinding use this one list, so they name the same fields. The entries point into
// the record, which is why Human_Delete unbinds them before the record goes.
u32 Vars(Human* h, LevelVar* out) {
  out[0] = LevelVar{"isDead", LevelVarKind::Char, &h->dead};
  out[1] = LevelVar{"eTeam", LevelVarKind::Int, &h->team};
  return 2;
}
void ExportVars(QTask* t, void*) {
  LevelVar v[2];
  LevelVars_Bind(t, v, Vars(Human_Of(t), v), &Human_Of(t)->varsExported);
}
void UnexportVars(QTask* t, void*) {
  LevelVar v[2];
  LevelVars_Unbind(t, v, Vars(Human_Of(t), v), &Human_Of(t)->varsExported);
}

// A body that was taken out of the world is inserted again before its deletion, provided there is
// a world, so that the delete handlers meet it in the same state as any other.
void PreDelete(QTask* t, void*) {
  if (Human_Of(t)->inWorld) return;
  DynCubeTreeInsertParam p{0, CurrentWorld(), kDynCubeCategoryObject};
  if (p.world) QTask_Call(t, DynCubeTreeEvent_WorldInsert(), &p);
}

void WorldInsert(QTask* t, void* param) {
  Human* h = Human_Of(t);
  // The flag lets the base handler run only on a change; a second insert in a row, or a second
  // removal, stops here.
  if (h->inWorld) return;
  h->inWorld = 1;
  ParentCall(t, DynCubeTreeEvent_WorldInsert(), param);
}

void WorldRemove(QTask* t, void* param) {
  Human* h = Human_Of(t);
  if (!h->inWorld) return;
  h->inWorld = 0;
  ParentCall(t, DynCubeTreeEvent_WorldRemove(), param);
}

// The coarse test of a segment: the point of its line nearest the position lies within the
// bounding radius, and its box, widened by the radius, holds the position.
bool NearSegment(Human* h, const Vec3d& a, const Vec3d& b) {
  const Vec3d& p = Human_Position(h);
  const f64 r = h->bone.radius;
  const Vec3d d = b - a;
  const Vec3d ap = p - a;
  const f64 dd = Vec3d_Dot(d, d);
  // A segment of no length has no direction; s = 0 then measures the distance from its start.
  const f64 s = dd > 0.0 ? Vec3d_Dot(ap, d) / dd : 0.0;
  if (Vec3d_LengthSq(ap - d * s) > r * r) return false;
  // The first test is against the endless line, so the box must cut off what lies beyond the ends.
  // For a segment from x = 0 to x = 10 and a radius of 1, a body on the line at x = 12 passes the
  // first test but fails here, since 12 is more than 11.
  return p.x >= std::fmin(a.x, b.x) - r && p.x <= std::fmax(a.x, b.x) + r && p.y >= std::fmin(a.y, b.y) - r &&
         p.y <= std::fmax(a.y, b.y) + r && p.z >= std::fmin(a.z, b.z) - r && p.z <= std::fmax(a.z, b.z) + r;
}

// The exact test needs the current pose: it is evaluated only once a segment comes close.
void EvaluatePoseForTest(Human* h) {
  // Without a skeleton the flag stays set, so the pose is still evaluated once there are bones.
  if (!h->poseDirty || !h->bone.bones.bones) return;
  Human_EvaluatePose(h);
  h->poseDirty = 0;
}

void HitSegment(QTask* t, void* param) {
  auto* q = static_cast<SightQuery*>(param);
  if (!Collision_PassesFilter(t, q->filterEvent, q->filterParam)) return;
  Human* h = Human_Of(t);
  if (!NearSegment(h, *q->from, *q->to)) return;
  EvaluatePoseForTest(h);
  BoneDynCubeObj_HitSegment(t, param);
}

void TraceBatch(QTask* t, void* param) {
  auto* q = static_cast<TraceQuery*>(param);
  if (!Collision_PassesFilter(t, q->filterEvent, q->filterParam)) return;
  Human* h = Human_Of(t);
  bool near = false;
  // One close segment is enough to need the pose; the base handler then receives the whole batch,
  // not just that segment.
  for (i32 i = 0; i < q->count && !near; ++i) near = NearSegment(h, q->starts[i], q->ends[i]);
  if (!near) return;
  EvaluatePoseForTest(h);
  BoneDynCubeObj_TraceBatch(t, param);
}

// An answer of 0 keeps the body out of the trace that asks, which is how sight and particle traces
// pass through humans.
void AnswerZero(QTask*, void* param) {
  if (param) static_cast<TraceFilterRecord*>(param)->answer = 0;
}

// ---- drawing ----

constexpr i32 kPoseDetailLevels = 4;  // the pose is evaluated for detail levels 0 to 3 only
constexpr f32 kShadowFadeHeight = 4096000.0f;
constexpr f32 kShadowHalfSide = 1843.2f;

// The hand item placed at the body's own hand (the third-person pose), or null.
QTask* PlaceHandItem(QTask* t) {
  Human* h = Human_Of(t);
  QTask* item = ItemSlot_Get(&h->items, 0);
  const int poseEvent = GunEvent_GetHandPose();
  if (!item || poseEvent < 0 || poseEvent >= 255) return nullptr;
  GunHandPose pose{};
  pose.firstPerson = 0;
  // The pose starts as the body's own transform and is handed to the hand-pose event, whose
  // handler may replace it; the result is set on the item, so that the caller then draws or
  // measures the item there.
  pose.position = Human_Position(h);
  pose.orientation = h->bone.orientation;
  QTask_Call(t, poseEvent, &pose);
  ItemSlot_SetTransform(item, &pose.position, &pose.orientation);
  return item;
}

// A body is drawn by every view but the first-person view through its own eye, where the eye
// draws the hands instead. Drawing is also what tells the brain that a corpse is in sight.
void Draw(QTask* t, void* param) {
  Human* h = Human_Of(t);
  // A result of 0 from Model_IsVisibleBone is what counts as visible here.
  const bool visible = h->bone.model && Model_IsVisibleBone(&h->bone, nullptr) == 0;
  // Noted before the first-person return, so a body that is in view counts as seen even when its
  // own drawing is left out.
  if (visible) h->lastVisibleFrame = i32(Screen_GetFrameCount());
  if (HumanCamera_FollowsInFirstPerson(t)) return;
  // A stale pose is renewed only for a visible body at detail levels 0 to 3. At other levels the
  // flag stays set and the body is drawn in the pose it last had, until it comes closer or a
  // segment test needs it.
  if (h->poseDirty && visible && h->bone.bones.bones) {
    const i32 level = Model_SelectLODBone(&h->bone);
    if (level >= 0 && level < kPoseDetailLevels) {
      Human_EvaluatePose(h);
      h->poseDirty = 0;
      Human_AimBones(h);
    }
  }
  BoneDynCubeObj_Draw(t, param);
  if (QTask* item = PlaceHandItem(t)) RigidDynCubeObj_Draw(item, param);
}

// Follows the same rules as Draw, so that a body which is not drawn gives no depth, and the item
// in hand counts along with the body.
void NearestDepth(QTask* t, void* param) {
  if (HumanCamera_FollowsInFirstPerson(t)) return;
  BoneDynCubeObj_NearestDepth(t, param);
  if (QTask* item = PlaceHandItem(t)) RigidDynCubeObj_NearestDepth(item, param);
}
void CollisionFilter(QTask* t, void* param) {
  // Only the task that the trace names as excluded is passed over; every other human blocks it.
  if (auto* f = static_cast<TraceFilterRecord*>(param)) f->answer = f->exclude == t ? 0 : 1;
}
void SoundOwner(QTask* t, void* param) {
  auto* q = static_cast<SoundOwnerQuery*>(param);
  q->position = &Human_Position(Human_Of(t)).x;
  q->orientation = &Human_Of(t)->bone.orientation.m[0][0];
}
// The map computer follows bodies of the bad team.
void IsTrackable(QTask* t, void* answer) { *static_cast<u8*>(answer) = Human_Of(t)->team == HUMAN_TEAM_BAD; }
void GetSlots(QTask* t, void* out) { *static_cast<ItemSlots**>(out) = &Human_Of(t)->items; }
void GetPouch(QTask* t, void* out) { *static_cast<AmmoPouch**>(out) = &Human_Of(t)->ammo; }
// Bullets pass their shooter and the excluded tasks; the player's body is hit by the chance of
// the record, other bodies by every bullet of another team.
}  // namespace

void Human_ShotFilter(QTask* t, void* param) {
  auto* r = static_cast<BulletFilterRecord*>(param);
  if (!r) return;
  Human* h = Human_Of(t);
  QTask* shooter = r->filter.excluded[2];
  if (t == r->filter.excluded[0] || t == r->filter.excluded[1] || t == shooter) {
    r->filter.answer = 0;
  } else if (Human_IsPlayer(h)) {
    RandState* random = Game_GetRandom();
    // For the player only the chance counts, not the team. A draw of 0.3 against a chance of 0.4
    // is a hit, a draw of 0.5 is not; without a random state the draw is 0, which any chance from
    // 0 up accepts.
    r->filter.answer = (random ? f32(Rand_Float(*random)) : 0.0f) <= r->hitChance;
  } else {
    // A missing shooter, or one that is not a human, is never friendly, so its bullets hit.
    const bool friendly = shooter && g_human.type != kQTaskTypeUndefined &&
                          QTaskType_IsA(shooter->type, g_human.type) && Human_Of(shooter)->team == h->team;
    r->filter.answer = friendly ? 0 : 1;
  }
}

// Fills the record first and decides about drawing afterwards: the body must be in the world, its
// sphere in view, and the line from the camera to it not wholly blocked. At zoom levels 0 and 3
// the record is left untouched.
void Human_DrawMapMarker(QTask* t, void* param) {
  auto* m = static_cast<MapMarkerRecord*>(param);
  const i32 zoom = ComputerMap_GetZoomLevel();
  if (!m || zoom == 0 || zoom == 3) return;
  Human* h = Human_Of(t);
  m->objectPosition = &Human_Position(h).x;
  m->objectOrientation = &h->bone.orientation;
  m->radius = h->bone.radius;
  m->kind = 1;
  m->colour = (h->team == 0 || h->team == 2) ? 3 : 0;
  if (!h->inWorld || !m->cameraPosition || !m->cameraOrientation) return;
  const Vec3d camera{m->cameraPosition[0], m->cameraPosition[1], m->cameraPosition[2]};
  const Vec3d offset = Human_Position(h) - camera;
  const Mat3& c = *m->cameraOrientation;
  // Turns the offset into the camera's frame, one matrix row for each axis. The subtraction is
  // done in doubles and narrowed only here, so that positions far from the origin do not lose the
  // small difference between them.
  const f32 centre[3] = {f32(c.m[0][0] * offset.x + c.m[0][1] * offset.y + c.m[0][2] * offset.z),
                         f32(c.m[1][0] * offset.x + c.m[1][1] * offset.y + c.m[1][2] * offset.z),
                         f32(c.m[2][0] * offset.x + c.m[2][1] * offset.y + c.m[2][2] * offset.z)};
  u32 inside = 0;
  if (View_IsSphereExcluded(centre, m->radius, &inside)) return;
  // Hidden behind what blocks sight; the bodies themselves let sight through.
  World* w = CurrentWorld();
  // Zero means wholly blocked; any other value draws the marker. Without a world nothing can block
  // the line, so the value becomes 1.
  f32 transmission = 0.0f;
  const int sight = GameEvent_SightTraceFilter();
  TraceFilterRecord filter{1, t};
  if (w) DynCubeTree_LineOfSight(w, &camera, &Human_Position(h), sight, &filter,
                                 -1, u32(-1), &transmission);
  else transmission = 1.0f;
  if (transmission != 0.0f) ComputerMap_DrawMarker(m);
}

// The heads-up display of the body the camera follows in first person.
void Human_DrawHud(QTask* t, void* param) {
  auto* r = static_cast<StatusScreenDrawRecord*>(param);
  if (!r || !HumanCamera_FollowsInFirstPerson(t)) return;
  Human* h = Human_Of(t);
  const int event = StatusScreen_GetDrawEventId();
  // The item in hand gets the same event and record, and so adds its own part to the display.
  if (QTask* item = ItemSlot_Get(&h->items, 0)) QTask_Call(item, event, param);
  QTask* candidate = Human_GetUseCandidate(h);
  const int hint = GameEvent_UseHint();
  // The hint of the object within reach is shown only while the human is not busy; when no hint is
  // asked for, its pulse is reset.
  if (!h->busy && candidate && hint >= 0) QTask_Call(candidate, hint, param);
  else if (r->screen) StatusScreen_ResetHintPulse(&r->screen->header);
  if (r->screen) Human_DrawHealthGauge(h, r->screen->powerBarBackground, r->screen->powerBar);
}

// The gauge at the lower left: the frame, and the fill over it cut from the top by the share of
// the damage taken.
void Human_DrawHealthGauge(Human* h, const Sprite& frame, const Sprite& fill) {
  const DisplayMode* mode = Display_GetMode();
  if (!mode) return;
  constexpr f32 kGrey = 128.0f;
  constexpr u32 kFlags = 0x80000;
  // The centre is a fixed share of the screen: at 640 by 480 it lies at x = 40 and y = about 430.
  const f32 cx = f32(mode->width) * 0.0625f, cy = f32(mode->height) * 0.8958333f;
  if (frame.frames && frame.frameCount) {
    const SpriteFrame& f = frame.frames[0];
    Draw2D_Sprite(&frame, cx - f32(f.width) * 0.5f - f32(f.xOffset), cy - f32(f.height) * 0.5f - f32(f.yOffset), kGrey,
                  kGrey, kGrey, 0, kFlags, 0);
  }
  const f32 share = Human_GetHealthFraction(h);
  // With no health left only the frame remains.
  if (share == 0.0f || !fill.frames || !fill.frameCount) return;
  const SpriteFrame& f = fill.frames[0];
  const f32 w = f32(f.width), hh = f32(f.height);
  const f32 x0 = cx - 2.0f - w * 0.5f, x1 = x0 + w;
  const f32 bottom = cy - 2.0f + hh * 0.5f, top = bottom - hh * share;
  const f32 cut = 1.0f - share;
  // The texture is cut by the same share as the quad, so the picture is not squeezed. At a share
  // of 0.75 a fill 40 high is drawn 30 high, and v0 lies a quarter of the way from topV to
  // bottomV.
  const f32 v0 = f.topV + (f.bottomV - f.topV) * cut, v1 = f.bottomV;
  Draw2D_SpriteQuadUV(&fill, x0, top, x1, top, x0, bottom, x1, bottom, f.leftU, v0, f.rightU, v0, f.leftU, v1,
                      f.rightU, v1, kGrey, kGrey, kGrey, 0.0f, 1.0f, 0, kFlags, 0);
}

namespace {

void GetDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_human.params; }

}  // namespace

void Human_SetBrainFunctions(const HumanBrainFunctions* functions) {
  // The functions are copied, and null empties the table; each one may be missing, so it is tested
  // before it is called.
  g_human.brain = functions ? *functions : HumanBrainFunctions{};
}
const HumanBrainFunctions* Human_GetBrainFunctions() { return &g_human.brain; }

// Leaves the base part without skeleton or model. Code that tests for bones or a model passes over
// such a body until they are supplied, and the identity matrix and unit scales keep its transform
// usable meanwhile.
void Human_ClearBoneObject(QTask* t, u32 normalView) {
  DynCubeObj_Init(t);
  BoneDynCubeObj& b = *BoneDynCubeObj_Of(t);
  b.bones = BoneObj{};  // a derived type gives the body its skeleton
  b.model = nullptr;
  Mat3_Identity(b.orientation);
  b.radius = 0.0f;
  b.scale[0] = b.scale[1] = b.scale[2] = 1.0f;
  b.factor = 1.0f;
  std::memset(b.words, 0, sizeof b.words);
  b.wordOne = 1;
  b.wordZero = 0;
  b.normalView = normalView;
}

void Human_Create(QTask* t, void*) {
  Human_ClearBoneObject(t, 1);
  Human* h = Human_Of(t);

  // The record's tail after the base type is set field by field below; start it from zero so
  // that nothing is left undefined.
  std::memset(reinterpret_cast<u8*>(h) + sizeof(BoneDynCubeObj), 0, sizeof(Human) - sizeof(BoneDynCubeObj));

  AmmoPouch_Clear(&h->ammo);
  // Each list the body joins here is left again in Human_Delete; a new one must be added in both
  // places, or it would keep a deleted task.
  QTaskList_Add(g_human.all, t);
  if (g_human.brain.addDetectionTarget) g_human.brain.addDetectionTarget(t);
  if (QTaskList* l = Game_GetExplosionTargetList()) QTaskList_Add(l, t);
  HumanCamera_AddHuman(t);

  h->cameraMode = 1;
  h->animTriggers[0].id = u32(-1);
  h->aimBonesEnabled = 1;
  h->groundCheck = 1;
  h->groundDistance = kHumanNoDistance;
  h->roofDistance = kHumanNoDistance;
  Mat3_Identity(h->groundRotation);
  Mat3_Identity(h->attachMatrix);
  h->nextHitSoundTick = -1;
  h->nextNearMissSoundTick = -1;
  // The flag is set though no tree node has been made here; Human_LevelLoaded takes a body with
  // the flag and no node as one to insert.
  h->inWorld = 1;
  // Belongs to no team until one is set, so a count for team 0 or above leaves it out.
  h->team = -1;
  h->weaponRaised = 1;
  h->accuracy = 1.0f;
  // Until the derived type gives its table: the limit 1.0 and every zone at full weight.
  Human_InitDamage(h, nullptr);
  h->view = HumanView_New(t);
  h->shadowEnabled = 1;
  h->shadowNormal = Vec3f{0.0f, 0.0f, 1.0f};
  // The shadow is given the addresses of these fields, which is why Human_HideShadow and
  // Human_SetPosition only write the fields and make no call.
  if (Shadow_GetTypeId() != kQTaskTypeUndefined)
    h->shadow = Shadow_Create(t, &h->shadowPoint, &h->shadowEnabled, &h->shadowOnGround, &h->shadowHeight,
                              &h->shadowNormal, kShadowFadeHeight, kShadowHalfSide, g_human.shadowTexture);
  h->serial = i32(Game_NextHumanId());
  h->lastVisibleFrame = -1;
}

// Leaves the shared lists first, then gives up handles, variables and bones. The base type's
// delete comes last, because the steps before it still use the record.
void Human_Delete(QTask* t, void* param) {
  Human* h = Human_Of(t);
  QTaskList_Remove(g_human.all, t);
  if (g_human.brain.removeDetectionTarget) g_human.brain.removeDetectionTarget(t);
  if (QTaskList* l = Game_GetExplosionTargetList()) QTaskList_Remove(l, t);
  HumanCamera_RemoveHuman(t);
  for (QTaskHandle* handle : {&h->groundTask, &h->useCandidate, &h->usedObject, &h->bloodPuffs, &h->bloodDrops,
                              &h->hitVoice})
    ReleaseHandle(*handle);
  UnexportVars(t, nullptr);
  if (h->bone.bones.bones) BoneDynCubeObj_DestroyBones(&h->bone);
  ParentCall(t, QTaskEvent_Delete, param);
}

void Human_Run(QTask* t, void* param) {
  // A deletion asked for through Human_RequestDelete is carried out here, at the next run, so the
  // code that asks can still finish with the body. The return is needed because the record must
  // not be used after QTask_Delete.
  if (Human_Of(t)->deleteRequested) {
    QTask_Delete(t);
    return;
  }
  QTask_CallChildren(t, QTaskEvent_Run, param);
}

void Human_LevelLoaded(QTask* t, void*) {
  Human* h = Human_Of(t);
  // Forces an end to the name, so that the lookup stops inside the field even when all its
  // characters are used.
  h->modelName[sizeof h->modelName - 1] = 0;
  if (h->modelName[0]) {
    // An unknown model name is no error here; the body goes on with the model it has, if any.
    if (VirModel* m = VirModel_Find(h->modelName)) {
      BoneDynCubeObj_SetModel(&h->bone, m);
      Human_EvaluatePose(h);
    }
  }
  h->heading = h->startHeading;
  h->bodyYaw = h->startHeading;
  Mat3_RotationZ(h->bone.orientation, h->startHeading);
  Human_Position(h) = h->startPosition;
  World* w = CurrentWorld();
  // A body with a tree node is moved, one that counts as in the world but has no node is inserted,
  // and one that was taken out stays out and only has its position set.
  if (h->bone.dyn.node && w) {
    DynCubeTree_Move(w, &h->bone.dyn, &h->startPosition, h->bone.radius);
  } else if (w && h->inWorld) {
    DynCubeTree_Insert(w, &h->bone.dyn, &h->startPosition, h->bone.radius, kDynCubeCategoryObject);
  }
}

// The skeleton's points are its model's, whose origin is the feet; the body's position is its root
// point. The pose is held with the root at the body's position, so that the body is drawn and hit
// where it stands; the root's own point (the height of the root above the feet) stays the root
// bone's rest offset, turned by the body matrix.
void Human_EvaluatePose(Human* h) {
  BoneObj& b = h->bone.bones;
  if (!b.bones || b.boneCount == 0) return;
  BoneObj_EvaluatePose(&h->bone.orientation, &b);
  // A copy, not a reference: the first pass of the loop sets bone 0 to zero, after which a
  // reference would take nothing off the others. A root at height 90 and a head at 160 become 0
  // and 70.
  const Vec3f root = b.bones[0].position;
  for (u32 i = 0; i < b.boneCount; ++i) b.bones[i].position = b.bones[i].position - root;
}

bool Human_GetBonePose(const BoneDynCubeObj& obj, i32 index, Vec3d* position, Mat3* orientation) {
  const BoneObj& b = obj.bones;
  // Without a skeleton, or with an index outside it, the outputs are left as they were.
  if (!b.bones || index < 0 || u32(index) >= b.boneCount) return false;
  const Bone& bone = b.bones[index];
  // Human_EvaluatePose leaves the bones relative to the root, which stands at the body's position,
  // so adding that position gives the point in the world.
  const Vec3d& at = obj.dyn.qobj.position;
  *position = {at.x + bone.position.x, at.y + bone.position.y, at.z + bone.position.z};
  *orientation = bone.worldMatrix;
  return true;
}

void Human_ReceiveChannels(Human* h, const f32* channels) {
  // Frames that arrive while the input is frozen are dropped, so the zeros written by
  // Human_FreezeInput stay in place.
  if (h->inputFrozen) return;
  h->previousFrame = h->currentFrame;
  // Copies a whole frame, so the caller must pass as many channels as the frame holds.
  std::memcpy(h->currentFrame.channels, channels, sizeof h->currentFrame.channels);
}

void Human_Init() {
  g_human.type = QTaskType_Define("Human", sizeof(Human), BoneDynCubeObj_GetTypeId(), 0);
  const u16 t = g_human.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, Human_Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, Human_Run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Human_Delete);
  QTaskType_SetHandler(t, QTaskEvent_PreDelete, PreDelete);
  QTaskType_SetHandler(t, QTaskEvent_Draw, Draw);
  QTaskType_SetHandlerIfAllocated(t, QCubeEvent_NearestDepth(), NearestDepth);
  QTaskType_SetHandler(t, QTaskEvent_HitSegment, HitSegment);
  QTaskType_SetHandler(t, QTaskEvent_TraceBatch, TraceBatch);
  QTaskType_SetHandler(t, QTaskEvent_TraceExclude, AnswerZero);
  QTaskType_SetHandler(t, DynCubeTreeEvent_WorldInsert(), WorldInsert);
  QTaskType_SetHandler(t, DynCubeTreeEvent_WorldRemove(), WorldRemove);
  QTaskType_SetHandlerIfAllocated(t, ItemSlotEvent_GetSlots(), GetSlots);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), GetDeclarations);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), Human_LevelLoaded);
  QTaskType_SetHandlerIfAllocated(t, LevelEvent_ExportVars(), ExportVars);
  QTaskType_SetHandlerIfAllocated(t, LevelEvent_UnexportVars(), UnexportVars);
  QTaskType_SetHandlerIfAllocated(t, SoundEvent_OwnerPosition(), SoundOwner);
  QTaskType_SetHandlerIfAllocated(t, ComputerMapEvent_IsTrackable(), IsTrackable);
  QTaskType_SetHandlerIfAllocated(t, Particle2DEvent_TraceFilter(), AnswerZero);
  QTaskType_SetHandlerIfAllocated(t, PhysicsObjEvent_Unsent(), QTask_NullHandler);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_SightTraceFilter(), AnswerZero);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_CollisionTraceFilter(), CollisionFilter);
  QTaskType_SetHandlerIfAllocated(t, HumanCameraEvent_GetMode(), HumanCamera_AnswerMode);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_BulletHit(), Human_OnBulletHit);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_Explosion(), Human_OnExplosion);
  // DeathZone_Init must have run by now; before it the event id is -1 and humans would get no
  // handler for death zones.
  QTaskType_SetHandlerIfAllocated(t, DeathZone_GetEventId(), Human_OnDeathZone);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_ShotTraceFilter(), Human_ShotFilter);
  QTaskType_SetHandlerIfAllocated(t, ComputerObject_GetDrawEventId(), Human_DrawMapMarker);
  QTaskType_SetHandlerIfAllocated(t, StatusScreen_GetDrawEventId(), Human_DrawHud);
  QTaskType_SetHandlerIfAllocated(t, AmmoPouch_GetEventId(), GetPouch);
  QTaskType_SetHandlerIfAllocated(t, AmmoPickup_GetEventId(), Human_OnAmmoPickup);
  QTaskType_SetHandlerIfAllocated(t, GunPickup_GetEventId(), Human_OnGunPickup);
  g_human.nearMiss = QTaskEvent_Allocate(t);
  g_human.punched = QTaskEvent_Allocate(t);

  // This record only shows where each field lies within a Human; its values are not used by any
  // body.
  Human a{};
  g_human.params = ParamList_Create(4);
  Param_Declare(g_human.params, &a, &a.startPosition, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(g_human.params, &a, &a.startHeading, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  Param_Declare(g_human.params, &a, &a.modelName, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(g_human.params, &a, &a.team, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);

  g_human.all = QTaskList_Create(kHumanListCapacity);
  g_human.shadowTexture = Game_RegisterTexture("shadow1.tex");
  Human_RegisterBloodAssets();
  g_human.criteria = AreaActivate_RegisterCriteria("CRITERIA_HUMAN", CountAll);
  RegisterTeamCriteria(std::make_integer_sequence<i32, kHumanTeamCriteria>{});
  Script_RegisterIntConstant("HUMAN_TEAM_GOOD", HUMAN_TEAM_GOOD);
  Script_RegisterIntConstant("HUMAN_TEAM_BAD", HUMAN_TEAM_BAD);
  Script_RegisterRealFunction("Human_GetCutSceneDeltaTime", CutSceneDeltaTime, 0, 0);
}

// All humans must be gone by now, because Human_Delete takes each one out of the list destroyed
// here. The type is undefined last, and its cleared id makes a second call do nothing.
void Human_Shutdown() {
  if (g_human.type == kQTaskTypeUndefined) return;
  Script_UnregisterSymbol("Human_GetCutSceneDeltaTime");
  Script_UnregisterSymbol("HUMAN_TEAM_BAD");
  Script_UnregisterSymbol("HUMAN_TEAM_GOOD");
  for (int i = int(kHumanTeamCriteria) - 1; i >= 0; --i) AreaActivate_UnregisterCriteria(g_human.teamCriteria[i]);
  AreaActivate_UnregisterCriteria(g_human.criteria);
  g_human.criteria = 0;
  QTaskList_Destroy(g_human.all);
  g_human.all = nullptr;
  ParamList_Free(g_human.params);
  g_human.params = nullptr;
  for (int* e : {&g_human.punched, &g_human.nearMiss}) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
  QTaskType_Undefine(g_human.type);
  g_human.type = kQTaskTypeUndefined;
}

u16 Human_GetTypeId() { return g_human.type; }
ParamList* Human_GetParamDecl() { return g_human.params; }
QTaskList* Human_GetAll() { return g_human.all; }
// Adds to the count instead of setting it, so the caller must give it a start value. A negative
// team takes every human, and the dead are counted as well.
void Human_CountInArea(const AreaActivate* area, i32 team, i32* count) {
  if (!g_human.all) return;
  for (u32 i = 0; i < g_human.all->count; ++i) {
    Human* h = Human_Of(g_human.all->tasks[i]);
    if ((team < 0 || h->team == team) && AreaActivate_Contains(area, Human_Position(h))) ++*count;
  }
}
u32 Human_GetCriteriaBit() { return g_human.criteria; }
u32 Human_GetTeamCriteriaBit(u32 team) { return team < kHumanTeamCriteria ? g_human.teamCriteria[team] : 0; }

i32 Human_GetState(Human* h) { return h->bodyStates.currentState; }
i32 Human_GetSerial(Human* h) { return h->serial; }
i32 Human_GetTeam(Human* h) { return h->team; }
u8 Human_IsDead(Human* h) { return h->dead; }
u8 Human_IsCrouching(Human* h) { return h->crouching; }
u8 Human_IsInWorld(Human* h) { return h->inWorld; }
Mat3* Human_GetBodyMatrix(Human* h) { return &h->bone.orientation; }
bool Human_IsPlayer(Human* h) { return Game_GetPlayer(0) == Task(h); }
void Human_SetAI(Human* h, QTask* ai) { h->ai = ai; }

void Human_SetPosition(Human* h, const Vec3d& position) {
  World* w = CurrentWorld();
  // A body in the tree must be moved through it, so that its place there stays in step with its
  // position; a plain write is enough only for a body without a node or a world.
  if (h->bone.dyn.node && w) DynCubeTree_Move(w, &h->bone.dyn, &position, h->bone.radius);
  else Human_Position(h) = position;
  HumanView_MoveHands(h->view);
  h->shadowPoint = position;
  // Both velocities are cleared, so that motion from the old place does not carry on at the new
  // one.
  h->velocity = Vec3f{};
  h->pushVelocity = Vec3f{};
}

// Sets the wanted and the shown direction together, so that the body does not turn gradually to
// the new heading. The pose is evaluated again because it is built with the body matrix.
void Human_SetHeading(Human* h, f32 angle) {
  h->heading = angle;
  h->bodyYaw = angle;
  Mat3_RotationZ(h->bone.orientation, angle);
  Human_EvaluatePose(h);
}

// Clears everything that ties the body to its ground at once: the condition bit, the handle, the
// hit and the ground's motion. Any of them left over would describe ground it no longer stands on.
void Human_LeaveGround(Human* h) {
  h->bodyStates.word &= ~u32(HumanCondition_OnGround);
  ReleaseHandle(h->groundTask);
  h->groundHit.hit = 0;
  h->groundMotion = Vec3f{};
}

void Human_DisableMovementChecks(Human* h) { h->movementChecksOff = 1; }
void Human_EnableMovementChecks(Human* h) { h->movementChecksOff = 0; }
void Human_SetRootMotionUnscaled(Human* h) { h->rootMotionUnscaled = 1; }
void Human_ClearRootMotionUnscaled(Human* h) { h->rootMotionUnscaled = 0; }
// Both frames are cleared, so neither the last values nor a difference between the two frames
// remains while the input is frozen.
void Human_FreezeInput(Human* h) {
  std::memset(&h->previousFrame, 0, sizeof h->previousFrame);
  std::memset(&h->currentFrame, 0, sizeof h->currentFrame);
  h->inputFrozen = 1;
}
void Human_UnfreezeInput(Human* h) { h->inputFrozen = 0; }
void Human_LockTurn(Human* h) { h->turnLocked = 1; }
void Human_UnlockTurn(Human* h) { h->turnLocked = 0; }
void Human_SetBusy(Human* h) { h->busy = 1; }
void Human_ClearBusy(Human* h) {
  h->busy = 0;
  // Stays set after busy has dropped, so that the end can still be noticed later.
  h->busyEnded = 1;
}
void Human_SetGroundTask(Human* h, QTask* task) { ReplaceHandle(h->groundTask, task); }
QTask* Human_GetGroundTask(Human* h) { return QTaskHandle_Get(h->groundTask); }
void Human_SetUsedObject(Human* h, QTask* task) { ReplaceHandle(h->usedObject, task); }
QTask* Human_GetUsedObject(Human* h) { return QTaskHandle_Get(h->usedObject); }
void Human_SetUseCandidate(Human* h, QTask* task) { ReplaceHandle(h->useCandidate, task); }
QTask* Human_GetUseCandidate(Human* h) { return QTaskHandle_Get(h->useCandidate); }
void Human_SetCameraMode(Human* h, i32 mode) { h->cameraMode = mode; }
void Human_RequestDelete(Human* h) { h->deleteRequested = 1; }
void Human_HideShadow(Human* h) { h->shadowEnabled = 0; }
void Human_ShowShadow(Human* h) { h->shadowEnabled = 1; }

// The share of the damage limit that is left: 25 taken of a limit of 100 gives 0.75, and 130 taken
// gives 0, not a negative share. A limit that is not above zero gives 0 before the division.
f32 Human_GetHealthFraction(Human* h) {
  const HumanDamage& d = h->damage;
  if (!(d.damageLimit > 0.0f)) return 0.0f;
  return std::fmax(0.0f, 1.0f - d.damageTaken / d.damageLimit);
}
