// Magic objects: the type table, the parts made from a model's magic points and the container.
#include "world/magicobj.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "world/dyncubetree.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

// Only the first g_count entries are live, in order of definition. The array never moves, so
// creation records may point straight into it.
MagicObjTypeEntry g_table[kMagicObjMaxTypes];
u32 g_count = 0;

u16 g_type = kQTaskTypeUndefined;
u16 g_containerType = kQTaskTypeUndefined;
int g_parentUpdate = 255;

// A part type whose model carries a point of its own type would nest without end.
constexpr int kMaxNesting = 32;
// How many MagicObj_CreateFromModel calls are running: creating a part can lead through
// MagicObj_Create back to that function for the part's own model.
int g_nesting = 0;

// A magic point as read here: 16 name bytes, three floats at bytes 16 to 27, then nine matrix
// floats at 28 to 63.
constexpr u32 kPointNameSize = 16;
constexpr u32 kPointPosition = 16;
constexpr u32 kPointMatrix = 28;

MagicObj* Magic(QTask* t) { return QTask_As<MagicObj>(t); }

f32 ReadF32(const u8* p) {
  f32 f;
  std::memcpy(&f, p, 4);  // the mesh image is little-endian like the host
  return f;
}

struct V {
  f32 x, y, z;
};
V Cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V Unit(V a) {
  const f32 l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return l > 0 ? V{a.x / l, a.y / l, a.z / l} : a;
}
V Row(const Mat3& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }
void SetRow(Mat3& m, int r, V v) {
  m.m[r][0] = v.x;
  m.m[r][1] = v.y;
  m.m[r][2] = v.z;
}

// Row 0 kept in direction, row 1 = (r0 x r1) x r0, row 2 = r0 x r1, each normalised (zero
// vectors stay as they are). The counter is left alone.
void OrthonormaliseRows(Mat3& m) {
  // For rows (2,0,0) and (1,3,0), r0 is (1,0,0), r0 x row 1 is (0,0,3), and that x r0 is (0,3,0),
  // so row 1 becomes (0,1,0) and row 2 (0,0,1).
  const V r0 = Unit(Row(m, 0));
  const V r1 = Unit(Cross(Cross(r0, Row(m, 1)), r0));
  SetRow(m, 0, r0);
  SetRow(m, 1, r1);
  SetRow(m, 2, Unit(Cross(r0, r1)));
}

// The local orientation of a magic point from its matrix's first two columns.
Mat3 PointOrientation(const u8* matrix) {
  f32 e[9];
  for (int i = 0; i < 9; ++i) e[i] = ReadF32(matrix + 4 * i);
  // Elements 0, 3 and 6 form the first column, and columns become rows of the result. The third
  // column is not used: row 2 comes from the cross product instead.
  const V a{e[0], e[3], e[6]};
  const V b{e[1], e[4], e[7]};
  Mat3 m{};
  const V r0 = Unit(a);
  const V r1 = Unit(Cross(Cross(a, b), a));
  SetRow(m, 0, r0);
  SetRow(m, 1, r1);
  SetRow(m, 2, Unit(Cross(r0, r1)));
  m.counter = 0;
  return m;
}

// Compares at most 16 characters, since a type name that fills its field has no terminator. The
// first match wins, so a later definition of the same name is not reached.
const MagicObjTypeEntry* FindEntry(const char* name) {
  for (u32 i = 0; i < g_count; ++i)
    if (std::strncmp(g_table[i].typeName, name, kMagicObjNameSize) == 0) return &g_table[i];
  return nullptr;
}

bool IsDefinedType(i32 type) { return type >= 0 && type < kQTaskMaxTypes && g_QTaskTypes[type].defined; }

void RunChildren(QTask* task, void*) { QTask_CallChildren(task, QTaskEvent_Run, nullptr); }

}  // namespace

u32 MagicObj_GetTypeCount() { return g_count; }
const MagicObjTypeEntry* MagicObj_GetTypeEntry(u32 i) { return i < g_count ? &g_table[i] : nullptr; }

// Parts are handed the typeData pointer itself, so a part type that keeps it must be done with it
// before this call.
void MagicObj_FreeTypeTable() {
  for (u32 i = 0; i < g_count; ++i) {
    if (g_table[i].typeData) Mem_Free(g_table[i].typeData);
    g_table[i] = {};
  }
  g_count = 0;
}

ScriptValue* MagicObj_ScriptDefine(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  char typeName[kMagicObjNameSize + 1];
  char modelName[kMagicObjNameSize + 1];
  Script_GetStringArg(args, 0, typeName, sizeof(typeName));
  Script_GetStringArg(args, 1, modelName, sizeof(modelName));
  const i32 taskType = Script_GetIntArg(args, 2);
  if (g_count >= kMagicObjMaxTypes) Sys_Fatal("DefineMagicObj(): too many magic object types (\"%s\")", typeName);
  if (!IsDefinedType(taskType))
    Sys_Fatal("DefineMagicObj(): magic object type \"%s\" names no task type (%d)", typeName, taskType);
  MagicObjTypeEntry& e = g_table[g_count];
  e = {};
  // The names fill their fields and need no terminator there; the rest stays zero.
  std::memcpy(e.typeName, typeName, strnlen(typeName, kMagicObjNameSize));
  // This field has one byte more than typeName and the entry was zeroed, so even a 16-character
  // model name is terminated and can be passed on as a plain string.
  std::memcpy(e.modelName, modelName, strnlen(modelName, kMagicObjNameSize));
  e.taskType = (u16)taskType;
  ++g_count;
  const int sizeEvent = RigidDynCubeObjEvent_GetDefineArgsSize();
  if (sizeEvent != 255) {
    // The handlers get a null task because no object exists yet. A type without a size handler
    // keeps typeData null.
    if (QTaskHandler sizeOf = QTask_GetHandler(e.taskType, sizeEvent)) {
      u32 size = 0;
      sizeOf(nullptr, &size);
      // Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. A size of 0 still gets 4 bytes,
      // so the type has a block to point to.
      const size_t bytes = ((size_t)size + 3) & ~(size_t)3;
      e.typeData = Mem_Alloc(bytes ? bytes : 4, 4);
      std::memset(e.typeData, 0, bytes ? bytes : 4);
      MagicObjDefineArgs define{e.typeData, args, 3};
      const int parseEvent = RigidDynCubeObjEvent_ParseDefineArgs();
      if (QTaskHandler parse = QTask_GetHandler(e.taskType, parseEvent)) parse(nullptr, &define);
    }
  }
  out->intValue = 1;
  out->realValue = 1.0;
  out->stringValue = "";
  return out;
}

// The carrier must be a rigid object whose position and orientation are already set, because the
// world pose of each part is worked out from them. `parent` receives the new tasks, and `owner` is
// only passed on in the record.
void MagicObj_CreateFromModel(QTask* parent, QTask* carrier, QTask* owner) {
  const RigidDynCubeObj* c = QTask_As<RigidDynCubeObj>(carrier);
  const VirModel* model = c->model;
  if (!model || model->levelCount <= 0) return;
  const ModelInstance* inst = model->lod[0];
  const i32 n = Model_GetMagicPointCount(inst);
  if (n <= 0) return;
  if (g_nesting >= kMaxNesting) Sys_Fatal("Magic objects nested too deep (Created from model \"%s\")", model->name);
  struct Nest {
    Nest() { ++g_nesting; }
    ~Nest() { --g_nesting; }
  } nest;
  for (i32 i = 0; i < n; ++i) {
    const u8* point = Model_GetMagicPoint(inst, i);
    if (!point) break;
    char name[kPointNameSize + 1] = {};
    std::memcpy(name, point, kPointNameSize);
    MagicObjCreateRecord rec{};
    rec.localOffset = {ReadF32(point + kPointPosition), ReadF32(point + kPointPosition + 4),
                       ReadF32(point + kPointPosition + 8)};
    // The offset is turned into world axes before it is added. With a carrier at (10,0,0) whose
    // orientation leaves vectors unchanged, an offset of (0,2,0) gives (10,2,0).
    const Vec3d turned = Mat3_TransformVec3d(c->orientation, rec.localOffset);
    const Vec3d& at = c->dyn.qobj.position;
    rec.position = {at.x + turned.x, at.y + turned.y, at.z + turned.z};
    rec.localOrientation = PointOrientation(point + kPointMatrix);
    Mat3_Multiply(rec.orientation, c->orientation, rec.localOrientation);
    OrthonormaliseRows(rec.orientation);
    const MagicObjTypeEntry* e = FindEntry(name);
    if (!e) Sys_Fatal("Magic object type \"%s\" not defined (Created from model \"%s\")", name, model->name);
    rec.modelName = e->modelName;
    rec.world = c->world;
    rec.owner = owner;
    rec.typeData = e->typeData;
    // The record lives in this stack frame, so handlers must copy what they keep from it, while
    // its modelName and typeData point into the type table.
    QTask* part = QTask_New(parent, e->taskType, &rec);
    const int created = RigidDynCubeObjEvent_CreatedFromModel();
    if (part && created != 255) QTask_Call(part, created, &rec);
  }
}

// Without a record the object gets only the DynCubeObj set-up. With one, the order matters:
// transform, position and orientation come first, because the parts created at the end are placed
// from them.
void MagicObj_Create(QTask* task, void* param) {
  DynCubeObj_Init(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  if (!rec) return;
  VirModel* model = VirModel_Find(rec->modelName);
  if (!model) Sys_Warning("VirModel \"%s\" not available", rec->modelName ? rec->modelName : "");
  MagicObj* o = Magic(task);
  RigidDynCubeObj_InitTransform(rec->world, task, model);
  // The tree is also given the radius and category read from the object, so
  // RigidDynCubeObj_InitTransform has to come first.
  if (rec->world)
    DynCubeTree_Insert(rec->world, &o->rigid.dyn, &rec->position, RigidDynCubeObj_GetRadius(&o->rigid),
                       o->rigid.category);
  else
    o->rigid.dyn.qobj.position = rec->position;
  o->rigid.orientation = rec->orientation;
  o->localOffset = rec->localOffset;
  o->localOrientation = rec->localOrientation;
  o->owner = rec->owner;
  // This object is both parent and carrier of its parts, but passes on its own owner, so nested
  // parts name the same owner as the outermost one.
  if (model) MagicObj_CreateFromModel(task, task, rec->owner);
}

void MagicObj_RunChildren(QTask* task, void* param) { RunChildren(task, param); }

void MagicObj_Delete(QTask* task, void*) {
  MagicObj* o = Magic(task);
  if (o->rigid.world) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
}

// The pose is rebuilt from the stored local offset and orientation each time, not moved by a
// difference, so rounding errors do not add up over updates.
void MagicObj_ParentUpdate(QTask* task, void* param) {
  MagicObj* o = Magic(task);
  const auto* p = static_cast<const MagicObjParentPose*>(param);
  const Vec3d turned = Mat3_TransformVec3d(*p->orientation, o->localOffset);
  const Vec3d at{p->position->x + turned.x, p->position->y + turned.y, p->position->z + turned.z};
  if (o->rigid.world) DynCubeTree_Move(o->rigid.world, &o->rigid.dyn, &at, RigidDynCubeObj_GetRadius(&o->rigid));
  else o->rigid.dyn.qobj.position = at;
  Mat3_Multiply(o->rigid.orientation, *p->orientation, o->localOrientation);
  // Set after the multiplication so that this value stands. A parent counter of 2 and a local
  // counter of 0 give 3, and a part nested below with local counter 0 gets 4.
  o->rigid.orientation.counter = p->orientation->counter + 1 + o->localOrientation.counter;
  MagicObjParentPose own{&o->rigid.dyn.qobj.position, &o->rigid.orientation};
  for (QTask* child = QTask_FirstChild(task); child;) {
    // The next sibling is put on the walk stack before the call, so the loop does not read the
    // child again after its handler has run.
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, g_parentUpdate, &own);
    child = QTask_WalkPop(mark);
  }
}

void MagicObj_IsOtherTask(QTask* obj, void* param) {
  auto* f = static_cast<TraceFilterRecord*>(param);
  f->answer = f->exclude != obj && f->exclude != QTask_As<MagicObj>(obj)->owner;
}

// The rigid type must be defined first, as it is the base and supplies the CreatedFromModel event.
// The parent-update event is allocated after the type because it needs its id.
void MagicObj_DefineType() {
  g_type = QTaskType_Define("MagicObj", sizeof(MagicObj), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, MagicObj_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, MagicObj_RunChildren);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, MagicObj_Delete);
  QTaskType_SetHandler(g_type, QTaskEvent_Draw, nullptr);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, MagicObj_IsOtherTask);
  QTaskType_SetHandler(g_type, RigidDynCubeObjEvent_CreatedFromModel(), QTask_NullHandler);
  g_parentUpdate = QTaskEvent_Allocate(g_type);
  QTaskType_SetHandler(g_type, g_parentUpdate, MagicObj_ParentUpdate);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_MAGICOBJ", g_type);
}

void MagicObj_UndefineType() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_MAGICOBJ");
  QTaskEvent_Free(g_parentUpdate);
  g_parentUpdate = 255;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 MagicObj_GetTypeId() { return g_type; }
int MagicObjEvent_ParentUpdate() { return g_parentUpdate; }

void MagicObjContainer_DrawChildren(QTask* task, void* param) {
  for (QTask* child = QTask_FirstChild(task); child;) {
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, RigidDynCubeObjEvent_DrawPart(), param);
    child = QTask_WalkPop(mark);
  }
}

namespace {
// The parameter is the owner task itself, not a creation record as in MagicObj_Create.
void ContainerCreate(QTask* task, void* param) { QTask_As<MagicObjContainer>(task)->owner = static_cast<QTask*>(param); }
}  // namespace

void MagicObjContainer_DefineType() {
  g_containerType = QTaskType_Define("MagicObjContainer", sizeof(MagicObjContainer), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_containerType, QTaskEvent_Create, ContainerCreate);
  QTaskType_SetHandler(g_containerType, QTaskEvent_Run, RunChildren);
  QTaskType_SetHandler(g_containerType, RigidDynCubeObjEvent_DrawPart(), MagicObjContainer_DrawChildren);
}

void MagicObjContainer_UndefineType() {
  if (g_containerType == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_containerType);
  g_containerType = kQTaskTypeUndefined;
}

u16 MagicObjContainer_GetTypeId() { return g_containerType; }

QTask* MagicObjContainer_Create(QTask* parent, QTask* owner) {
  QTask* t = QTask_New(parent, g_containerType, owner);
  if (t) QTask_As<MagicObjContainer>(t)->owner = owner;
  return t;
}
