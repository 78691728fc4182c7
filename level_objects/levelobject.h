// Helpers the level objects of this layer share: the world they live in, their published
// variables' names and their level expressions.
#pragma once
#include <cstdio>

#include "core/level/levelexpr.h"
#include "core/level/loader.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/animation/levelvars.h"

struct World;

// The running game's world, else the current one (a level loaded by a tool or a test).
World* LevelObject_GetWorld();

// "<display name>.<field>" into out.
void LevelObject_VarName(QTask* task, const char* field, char* out, u32 size);

// The expression's value, or `otherwise` when it is not set.
f64 LevelObject_Evaluate(LevelExpression* e, QTask* self, f64 otherwise);

// Replaces what a handle points at: releases the old handle and takes one of `task` (or none).
void LevelObject_SetHandle(QTaskHandle* handle, QTask* task);
// A type's shutdown: frees its parameter list and undefines it; both are left empty.
struct ParamList;
void LevelObject_UndefineType(u16* type, ParamList** params);

// The map marker of a placed object (the handler of the map computer's draw event): the
// record points at the object's place and turn with its radius, then the sprite, the shape and
// the label are drawn.
struct MapMarkerRecord;
void LevelObject_DrawMapMarker(MapMarkerRecord* record, const Vec3d* position, const Mat3* orientation, f32 radius);

// The model parts of a placed object (its attachment container): DeleteParts deletes them;
// MakeParts replaces them with those its model defines now and returns the new container.
struct RigidDynCubeObj;
void LevelObject_DeleteParts(RigidDynCubeObj* object);
QTask* LevelObject_MakeParts(QTask* object);

// Deletes the task the handle holds (when it still lives) and releases the handle.
void LevelObject_DeleteHandled(QTaskHandle* handle);

// Sound instances are held by weak handles: a sound that has ended or was stopped deletes
// itself. StopSound stops the live one and drops the handle; PlaySoundAt starts the named sound
// under `owner` placed at `position` (none when no such sound is defined).
void LevelObject_StopSound(QTaskHandle* handle);
QTask* LevelObject_PlaySoundAt(QTask* owner, const char* name, const f64 position[3]);
// Starts the sound into the handle when the handle holds none that still plays.
void LevelObject_KeepSound(QTaskHandle* handle, QTask* owner, const char* name, const f64* position);

// Flat drawing blended over what lies behind, as the menus' translucent pictures are.
constexpr u32 kLevelObjectBlendFlag = 0x80000;

// A glowing lamp: a screen quad of the sprite centred on the projection of `point`, half as
// wide as `halfSize` world units seen at its depth, at that depth; nothing behind the viewer.
struct Sprite;
void LevelObject_DrawGlow(const Sprite* sprite, const f64 point[3], f32 halfSize, f32 red, f32 green, f32 blue,
                          f32 alpha);

// A model name that found no model shows that it was missing: "** name **", cut to 15
// characters; a name already marked (its second character '*') is left.
void LevelObject_MarkMissingModel(char (&name)[16]);

// The use hint of a usable object: the status screen's action icon of that name (one of
// StatusScreen_GetActionIconNames), drawn pulsing. Nothing without a screen or such an icon.
void LevelObject_DrawUseHint(void* statusScreen, const char* iconName);

// The pose of a placed object in the frame of its nearest RigidDynCubeObj ancestor (offset
// Mᵀ(position − P), orientation Mᵀ × orientation with counter M's + 1 + its own); without one
// the offset is 0 and the orientation identity.
struct RigidParentMovedParam;
void LevelObject_RecordLocalPose(QTask* self, const Vec3d& position, const Mat3& orientation, Vec3d* localOffset,
                                 Mat3* localOrientation);
// The inverse, when the ancestor has moved to the pose of the event: position P + M × offset,
// orientation M × local with counter M's + local's + 1.
void LevelObject_FollowAncestor(const RigidParentMovedParam* moved, const Vec3d& localOffset,
                                const Mat3& localOrientation, Vec3d* position, Mat3* orientation);

// Sets each handler of the table on the type, skipping events of modules that are not started
// (whose getters answer -1 or 255).
struct LevelObjectHandler {
  int event;
  QTaskHandler handler;
};
void LevelObject_SetHandlers(u16 type, const LevelObjectHandler* handlers, u32 count);

// The use point of a placed object: its position plus its model's point `index` turned by its
// orientation (its position when the model has no such point).
Vec3d LevelObject_UsePoint(QTask* object, i32 index = 0);
// Offers the use point when the asker's eye stands on the side the object faces (along its
// second axis) and less than 0.75 m to either side of it (along its first axis).
struct GameUseQuery;
void LevelObject_OfferFacingUsePoint(QTask* object, GameUseQuery* query, i32 index = 0);

// The export and unexport handlers of a type whose record has an `exported` byte and whose
// Vars fills its table of published variables.
template <class T, u32 N, void (*Vars)(T*, LevelVar (&)[N])>
void LevelObject_ExportVars(QTask* task, void*) {
  T* o = QTask_As<T>(task);
  LevelVar vars[N];
  Vars(o, vars);
  LevelVars_Bind(task, vars, N, &o->exported);
}
template <class T, u32 N, void (*Vars)(T*, LevelVar (&)[N])>
void LevelObject_UnexportVars(QTask* task, void*) {
  T* o = QTask_As<T>(task);
  LevelVar vars[N];
  Vars(o, vars);
  LevelVars_Unbind(task, vars, N, &o->exported);
}
// The same for a type whose parent publishes variables of its own: the parent's handler first.
template <class T, u32 N, void (*Vars)(T*, LevelVar (&)[N]), QTaskHandler ParentExport>
void LevelObject_ExportVarsAfter(QTask* task, void* param) {
  ParentExport(task, param);
  LevelObject_ExportVars<T, N, Vars>(task, param);
}
template <class T, u32 N, void (*Vars)(T*, LevelVar (&)[N]), QTaskHandler ParentUnexport>
void LevelObject_UnexportVarsAfter(QTask* task, void* param) {
  ParentUnexport(task, param);
  LevelObject_UnexportVars<T, N, Vars>(task, param);
}
