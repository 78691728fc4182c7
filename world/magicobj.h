// Magic objects: the parts a model's named magic points become when an object made from the
// model is created. The magic-object type table (filled by the configuration scripts through
// DefineMagicObj) maps a point's name to a task type and a model; MagicObj is the base type of
// such parts and MagicObjContainer a plain holder that runs its parts and forwards drawing.
#pragma once
#include "core/math.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "world/magicobj_record.h"
#include "world/rigiddyncubeobj.h"

constexpr u32 kMagicObjMaxTypes = 1024;
constexpr u32 kMagicObjNameSize = 16;

struct MagicObjTypeEntry {
  char typeName[kMagicObjNameSize];   // not terminated when all 16 are used
  char modelName[kMagicObjNameSize + 1];
  u16 taskType;
  void* typeData;  // null when the task type defines no data
};

// Parameter of RigidDynCubeObjEvent_ParseDefineArgs (sent with task 0): the type reads its own
// arguments from `next` on into `data`.
struct MagicObjDefineArgs {
  void* data;
  const ScriptArgs* args;
  u32 next;
};

// Parameter of MagicObjEvent_ParentUpdate (and RigidDynCubeObjEvent_ParentMoved).
struct MagicObjParentPose {
  Vec3d* position;
  Mat3* orientation;
};

struct MagicObj {
  RigidDynCubeObj rigid;
  Vec3d localOffset;
  Mat3 localOrientation;
  QTask* owner;
};

struct MagicObjContainer {
  QTask task;
  QTask* owner;
};

// The type table.
u32 MagicObj_GetTypeCount();
const MagicObjTypeEntry* MagicObj_GetTypeEntry(u32 i);
// Frees the data blocks and empties the table (the RigidDynCubeObj module's shutdown).
void MagicObj_FreeTypeTable();
// The script function DefineMagicObj(type name, model name, task type id, type arguments...).
ScriptValue* MagicObj_ScriptDefine(ScriptValue* out, ScriptUserData, const ScriptArgs* args);

void MagicObj_CreateFromModel(QTask* parent, QTask* carrier, QTask* owner);

void MagicObj_DefineType();
void MagicObj_UndefineType();
u16 MagicObj_GetTypeId();
int MagicObjEvent_ParentUpdate();

void MagicObj_Create(QTask* obj, void* param);
void MagicObj_RunChildren(QTask* obj, void* param);
void MagicObj_Delete(QTask* obj, void* param);
void MagicObj_ParentUpdate(QTask* obj, void* param);
// Trace exclude of the parts: answers 1 unless the asked task is the part or its owner.
void MagicObj_IsOtherTask(QTask* obj, void* param);

void MagicObjContainer_DefineType();
void MagicObjContainer_UndefineType();
u16 MagicObjContainer_GetTypeId();
QTask* MagicObjContainer_Create(QTask* parent, QTask* owner);
void MagicObjContainer_DrawChildren(QTask* obj, void* param);

struct FSFindEntry;
// The magic-object configuration scripts: every ".qsc" (".qvm" with compiled scripts) of the
// folder is loaded, run and unloaded.
void RigidDynCubeObj_OnConfigFile(const FSFindEntry* entry);
void RigidDynCubeObj_ParseConfigFile(const char* name);
