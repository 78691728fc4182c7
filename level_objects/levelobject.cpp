/*
 * Carries out chores that level objects share: holding tasks and sounds by handle, rebuilding
 * model parts, drawing lamps, map markers and use hints, and carrying a pose along with a moving
 * ancestor. The handle helpers rest on LevelObject_SetHandle, which releases the old handle before
 * it takes a new one. LevelObject_RecordLocalPose and LevelObject_FollowAncestor are a pair: the
 * first stores the offset and turn from which the second rebuilds the world pose. State stays in
 * the callers' own records.
 */
#include "level_objects/levelobject.h"

#include <cmath>
#include <cstring>

#include "core/level/param_decl.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computermap.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/statusscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/effects/sprite3d.h"
#include "world/geometry.h"
#include "world/magicobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

World* LevelObject_GetWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

void LevelObject_VarName(QTask* task, const char* field, char* out, u32 size) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out, size, "%s.%s", display, field);
}

f64 LevelObject_Evaluate(LevelExpression* e, QTask* self, f64 otherwise) {
  if (!LevelExpression_IsSet(e)) return otherwise;
  return LevelExpression_Evaluate(e, self);
}

// A non-null *handle is released, so a handle field must be cleared before its first use here. A
// null task leaves the field null.
void LevelObject_SetHandle(QTaskHandle* handle, QTask* task) {
  if (*handle) QTaskHandle_Release(*handle);
  *handle = task ? QTaskHandle_New(task) : nullptr;
}

// The task is deleted while the handle can still reach it. If it has already gone, just the handle
// is released.
void LevelObject_DeleteHandled(QTaskHandle* handle) {
  if (QTask* t = QTaskHandle_Get(*handle)) QTask_Delete(t);
  LevelObject_SetHandle(handle, nullptr);
}

void LevelObject_DeleteParts(RigidDynCubeObj* object) {
  if (!object->attachments) return;
  QTask* parts = &object->attachments->task;
  // Cleared before the delete, so code that runs during the deletion does not find the dying
  // container through the object.
  object->attachments = nullptr;
  QTask_Delete(parts);
}

QTask* LevelObject_MakeParts(QTask* object) {
  RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(object);
  LevelObject_DeleteParts(r);
  QTask* parts = MagicObjContainer_Create(nullptr, object);
  r->attachments = QTask_As<MagicObjContainer>(parts);
  MagicObj_CreateFromModel(parts, object, object);
  return parts;
}

void LevelObject_StopSound(QTaskHandle* handle) {
  if (QTask* live = QTaskHandle_Get(*handle)) SoundSys_Stop(live);
  LevelObject_SetHandle(handle, nullptr);
}

QTask* LevelObject_PlaySoundAt(QTask* owner, const char* name, const f64 position[3]) {
  QTask* sound = SoundSys_CreateSound(owner, name);
  if (sound && position) SoundSys_SetPosition(sound, position);
  return sound;
}

// Fit to be called on every tick: a sound still playing is left as it is, position included, and
// one that has ended is started again.
void LevelObject_KeepSound(QTaskHandle* handle, QTask* owner, const char* name, const f64* position) {
  if (QTaskHandle_Get(*handle)) return;
  LevelObject_SetHandle(handle, LevelObject_PlaySoundAt(owner, name, position));
}

void LevelObject_DrawGlow(const Sprite* sprite, const f64 point[3], f32 halfSize, f32 red, f32 green, f32 blue,
                          f32 alpha) {
  if (!sprite || !TransContext_IsActive()) return;
  f32 x = 0.0f, y = 0.0f, depth = 0.0f;
  TransContext_ProjectPoint(&x, &y, &depth, point);
  // Written as a negation so that a depth that is not a number is refused along with zero and
  // negative ones.
  if (!(depth > 0.0f)) return;
  f32 w = 0.0f, h = 0.0f;
  TransContext_ProjectVector(&w, &h, halfSize, halfSize, depth);
  const Viewport* view = Viewport_GetActive();
  const i32 layer = view ? i32(Sprite3D_LayerOfDepth(depth, view->layerCount)) : -1;
  Draw2D_SpriteQuadAlphaDepth(sprite, x - w, y - h, x + w, y - h, x - w, y + h, x + w, y + h, red, green, blue, depth,
                              alpha, 0, kLevelObjectBlendFlag, layer);
}

void LevelObject_UndefineType(u16* type, ParamList** params) {
  // Makes a second shutdown do nothing.
  if (*type == kQTaskTypeUndefined) return;
  ParamList_Free(*params);
  *params = nullptr;
  QTaskType_Undefine(*type);
  *type = kQTaskTypeUndefined;
}

void LevelObject_DrawMapMarker(MapMarkerRecord* record, const Vec3d* position, const Mat3* orientation, f32 radius) {
  if (!record) return;
  // The record keeps these pointers after the call, so position and orientation must outlive its
  // next use.
  record->objectPosition = &position->x;
  record->objectOrientation = orientation;
  record->radius = radius;
  ComputerMap_DrawMarkerSprite(record);
  ComputerMap_DrawMarker(record);
  ComputerMap_DrawMarkerLabel(record, ComputerMap_GetZoomLevel());
}

void LevelObject_MarkMissingModel(char (&name)[16]) {
  if (name[1] == '*') return;
  char old[16];
  std::memcpy(old, name, sizeof old);
  old[sizeof old - 1] = '\0';
  // Room for 15 characters, the six around them and the terminator. "1009_01_1" becomes "**
  // 1009_01_1 **", exactly 15 characters; a 12-character name loses its closing stars in the copy
  // below.
  char marked[sizeof old + 6];
  std::snprintf(marked, sizeof marked, "** %s **", old);
  std::memcpy(name, marked, sizeof name - 1);
  name[sizeof name - 1] = '\0';
}

void LevelObject_DrawUseHint(void* statusScreen, const char* iconName) {
  if (!statusScreen || !iconName) return;
  auto* screen = static_cast<StatusScreenTask*>(statusScreen);
  const char* const* names = StatusScreen_GetActionIconNames();
  for (int i = 0; i < kStatusScreenActionIcons; ++i)
    if (names[i] && std::strcmp(names[i], iconName) == 0) {
      StatusScreen_DrawUseHint(&screen->actionIcons[i], &screen->header);
      return;
    }
}

void LevelObject_RecordLocalPose(QTask* self, const Vec3d& position, const Mat3& orientation, Vec3d* localOffset,
                                 Mat3* localOrientation) {
  QTask* a = QTask_FindAncestor(self, RigidDynCubeObj_GetTypeId());
  if (!a) {
    *localOffset = Vec3d{0.0, 0.0, 0.0};
    Mat3_Identity(*localOrientation);
    localOrientation->counter = 0;
    return;
  }
  // The transpose serves as the inverse because the orientation is a pure rotation. With an
  // unturned ancestor at x = 100 and the object at x = 130 the offset is 30 along x; if the
  // ancestor then moves to x = 200, LevelObject_FollowAncestor puts the object at 230.
  const RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(a);
  const Vec3d& p = r->dyn.qobj.position;
  *localOffset = Mat3_TransposeTransformVec3d(r->orientation, Vec3d{position.x - p.x, position.y - p.y, position.z - p.z});
  Mat3 t;
  Mat3_Transpose(t, r->orientation);
  Mat3_Multiply(*localOrientation, t, orientation);
  localOrientation->counter = r->orientation.counter + 1 + orientation.counter;
}

void LevelObject_FollowAncestor(const RigidParentMovedParam* moved, const Vec3d& localOffset,
                                const Mat3& localOrientation, Vec3d* position, Mat3* orientation) {
  const Vec3d off = Mat3_TransformVec3d(*moved->orientation, localOffset);
  *position = Vec3d{moved->position->x + off.x, moved->position->y + off.y, moved->position->z + off.z};
  // Summed from the two inputs before the product is written to the output matrix.
  const u32 counter = moved->orientation->counter + localOrientation.counter + 1;
  Mat3_Multiply(*orientation, *moved->orientation, localOrientation);
  orientation->counter = counter;
}

void LevelObject_SetHandlers(u16 type, const LevelObjectHandler* handlers, u32 count) {
  for (u32 i = 0; i < count; ++i)
    QTaskType_SetHandlerIfAllocated(type, handlers[i].event, handlers[i].handler);
}

Vec3d LevelObject_UsePoint(QTask* object, i32 index) {
  Vec3d attach{0.0, 0.0, 0.0};
  Object_GetAttachPointOffset(&attach, object, index);
  const Vec3d& p = QTask_As<RigidDynCubeObj>(object)->dyn.qobj.position;
  return Vec3d{p.x + attach.x, p.y + attach.y, p.z + attach.z};
}

void LevelObject_OfferFacingUsePoint(QTask* object, GameUseQuery* query, i32 index) {
  constexpr f64 kSideReach = 3072.0;
  const Vec3d u = LevelObject_UsePoint(object, index);
  const f64 d[3] = {query->position[0] - u.x, query->position[1] - u.y, query->position[2] - u.z};
  const auto& m = QTask_As<RigidDynCubeObj>(object)->orientation.m;
  // a and b are the asker's distances along the object's first and second axes, columns 0 and 1 of
  // its orientation. For an unturned object, an asker at (1000, 500) from the use point gets the
  // offer; one at (1000, -500) stands behind it and one at (4000, 500) too far aside. Height and
  // the distance in front are not tested here.
  const f64 a = d[0] * m[0][0] + d[1] * m[1][0] + d[2] * m[2][0];
  const f64 b = d[0] * m[0][1] + d[1] * m[1][1] + d[2] * m[2][1];
  const f64 point[3] = {u.x, u.y, u.z};
  if (b > 0.0 && std::fabs(a) < kSideReach) Game_OfferUsePoint(query, object, point);
}
