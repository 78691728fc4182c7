/*
 * Defines the base task types that level objects build on: a world-silent parent, a forwarding
 * group, named values, a counting box and a rigid object with a model. Init functions store type
 * ids, parameter lists and events in file globals that the handlers read later, and Shutdown
 * functions reset them. An instance gets defaults in its create handler, and its level-loaded
 * handler derives working data from the declared fields. EditorRigidObj_Init must precede
 * AreaActivate_Init, which uses its type id as parent. Criteria must be registered after
 * AreaActivate_Init, which clears the slots, and before areas evaluate their criteria text at
 * level load.
 */
#include "engine_objects/level_objects/editorrigidobj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/childforward.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "render/qcube.h"
#include "world/childforward.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/world.h"

namespace {

u16 g_editorType = kQTaskTypeUndefined;
u16 g_containerType = kQTaskTypeUndefined;

// Takes the id by reference and resets it, so a second shutdown, or one without an init, does
// nothing.
void Undefine(u16& type) {
  if (type != kQTaskTypeUndefined) QTaskType_Undefine(type);
  type = kQTaskTypeUndefined;
}

void FreeList(ParamList*& list) {
  if (list) ParamList_Free(list);
  list = nullptr;
}

// snprintf terminates the result even when it cuts the text; a null text gives an empty string.
void CopyCut(char* out, u32 size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// ---- TagItem ----

enum TagKind { kTagBase, kTagInt32, kTagReal32, kTagString16, kTagString256, kTagKinds };
// Both arrays are indexed by TagKind. The undefined ids and the event of -1 let TagItem_Find and
// TagLevelLoaded run before TagItem_Init without touching an unregistered type or event.
struct TagState {
  u16 types[kTagKinds] = {kQTaskTypeUndefined, kQTaskTypeUndefined, kQTaskTypeUndefined, kQTaskTypeUndefined,
                          kQTaskTypeUndefined};
  ParamList* params[kTagKinds] = {};
  int event = -1;
} g_tag;

// Asks for the ids on each call instead of keeping them in a constant table, because they come
// from functions at run time. The base kind has no value and gives 0.
u32 TagValueType(int kind) {
  switch (kind) {
    case kTagInt32: return ParamType_GetInt32();
    case kTagReal32: return ParamType_GetReal32();
    case kTagString16: return ParamType_GetString16();
    case kTagString256: return ParamType_GetString256();
    default: return 0;
  }
}

// One instance per value kind. The value starts directly after the TagItem part, at t + 1, and is
// zeroed over its full width: 4 bytes for the numbers, 16 or 256 for the strings. The sizes must
// match the value fields of the TagItem structs.
template <int Kind>
void TagCreate(QTask* task, void*) {
  TagItem* t = QTask_As<TagItem>(task);
  t->name[0] = 0;
  t->valueType = TagValueType(Kind);
  u8* value = reinterpret_cast<u8*>(t + 1);
  static constexpr u32 kValueSize[kTagKinds] = {0, sizeof(i32), sizeof(f32), 16, 256};
  std::memset(value, 0, kValueSize[Kind]);
}

// Reads the list when the event arrives, not when the handler is registered, since TagItem_Init
// fills g_tag.params only while it runs.
template <int Kind>
void TagDeclarations(QTask*, void* out) {
  *static_cast<ParamList**>(out) = g_tag.params[Kind];
}

// The tag passes itself as the event parameter, so the parent can tell which of its tags has
// loaded. A tag without a parent stays silent.
void TagLevelLoaded(QTask* task, void*) {
  if (task->parent && g_tag.event >= 0) QTask_Call(task->parent, g_tag.event, task);
}

// The name is copied in after QTask_New because TagCreate empties it. The kind's type must already
// be defined by TagItem_Init.
QTask* NewTag(QTask* parent, int kind, const char* name) {
  QTask* t = QTask_New(parent, g_tag.types[kind], nullptr);
  CopyCut(QTask_As<TagItem>(t)->name, kTagItemNameSize, name);
  return t;
}

// ---- AreaActivate ----

struct Criterion {
  // Marks the slot as taken; a value-initialised Criterion is a free one.
  bool used;
  // Kept, cut to 63 characters, so that unregistering removes exactly the symbol that was
  // registered.
  char name[64];
  AreaActivateCriteriaFn callback;
};
struct AreaState {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  int event = -1;
  Criterion criteria[kAreaActivateCriteriaSlots] = {};
} g_area;

AreaActivate* Area(QTask* t) { return QTask_As<AreaActivate>(t); }

// Export and unexport both build the script name here, so the display name must stay the same
// while the variable is bound. The longest result, 63 characters plus ".nActive" and the
// terminator, takes 72 bytes and fits the callers' 80.
void AreaName(QTask* task, char* out, u32 size) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out, size, "%s.nActive", display);
}

void AreaCreate(QTask* task, void*) {
  AreaActivate* a = Area(task);
  // Clears only the fields after the task header, which the task system has already set up.
  std::memset(reinterpret_cast<u8*>(a) + sizeof(QTask), 0, sizeof(AreaActivate) - sizeof(QTask));
  // A zeroed matrix would turn every offset into the zero vector, and AreaActivate_Contains would
  // then accept any finite point.
  Mat3_Identity(a->orientation);
}

void AreaExport(QTask* task, void*) {
  AreaActivate* a = Area(task);
  if (a->exported) return;
  char name[80];
  AreaName(task, name, sizeof name);
  // The script gets the address of the field, not a copy, so the count written by AreaRun is
  // visible without another call. The binding must end before the task's memory is released.
  Script_BindInt(name, &a->nActive);
  a->exported = 1;
}

void AreaUnexport(QTask* task, void*) {
  AreaActivate* a = Area(task);
  if (!a->exported) return;
  char name[80];
  AreaName(task, name, sizeof name);
  Script_Unbind(name);
  a->exported = 0;
}

// The variable is unbound first, while the task and its display name still exist; then the owned
// criteria text is freed.
void AreaDelete(QTask* task, void*) {
  AreaActivate* a = Area(task);
  if (Level_GetIDOfTask(task) >= 0) AreaUnexport(task, nullptr);
  Mem_Free(a->criteriaText);
  a->criteriaText = nullptr;
}

void AreaLevelLoaded(QTask* task, void*) {
  AreaActivate* a = Area(task);
  // Evaluated once per load, so criteria registered later do not change the mask. A text that
  // evaluates to 5 selects slots 0 and 2; without a text the mask is 0 and the area counts
  // nothing.
  a->criteriaMask = a->criteriaText ? u32(Script_EvalIntString(a->criteriaText)) : 0;
  // A size of 4 gives a half extent of 2, the form AreaActivate_Contains compares against.
  for (u32 i = 0; i < 3; ++i) a->halfExtents[i] = a->size[i] * 0.5f;
}

// Counts from zero each tick by summing the callbacks of the selected criteria. An object matched
// by two criteria is therefore counted twice.
void AreaRun(QTask* task, void*) {
  AreaActivate* a = Area(task);
  a->nActive = 0;
  for (u32 k = 0; k < kAreaActivateCriteriaSlots; ++k) {
    const Criterion& c = g_area.criteria[k];
    // A mask can still hold the bit of a criterion that has since been unregistered, so the slot
    // is checked as well.
    if (!(a->criteriaMask & (1u << k)) || !c.used || !c.callback) continue;
    i32 count = 0;
    c.callback(a, &count);
    a->nActive += count;
  }
  // Children run after the sum is complete and so see this tick's count.
  Task_RunChildren(task);
}

// ---- EditRigidObjAttachedToBone ----

u16 g_boneType = kQTaskTypeUndefined;
ParamList* g_boneParams = nullptr;

EditRigidObjAttachedToBone* Bone(QTask* t) { return QTask_As<EditRigidObjAttachedToBone>(t); }

void BoneLevelLoaded(QTask* task, void*) {
  EditRigidObjAttachedToBone* o = Bone(task);
  // The name field may be filled to its last byte, so it is terminated before being used as a
  // string.
  o->model[sizeof o->model - 1] = 0;
  // An empty name or one starting with '*' means no model: the object keeps what it has and no
  // lookup is made.
  if (o->model[0] == 0 || o->model[0] == '*') return;
  VirModel* model = VirModel_Find(o->model);
  RigidDynCubeObj_SetModel(task, model);
  // Marks a name that was not found, so a later load skips it: "crate" becomes "*crate". The 14
  // bytes moved overlap their source, hence memmove, and a 15-character name loses its last
  // character.
  if (!model) {
    // "*" and the old name, cut to the field.
    std::memmove(o->model + 1, o->model, sizeof o->model - 2);
    o->model[0] = '*';
    o->model[sizeof o->model - 1] = 0;
  }
}

void BoneDelete(QTask* task, void*) {
  EditRigidObjAttachedToBone* o = Bone(task);
  // The object must leave the tree before its memory goes, as the tree was given the address of
  // rigid.dyn. Clearing inWorld afterwards prevents a second removal.
  if (o->inWorld && o->rigid.world) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
  o->inWorld = 0;
}

}  // namespace

// ---- EditorRigidObj ----

void EditorRigidObj_Init() {
  g_editorType = QTaskType_Define("EditorRigidObj", sizeof(QTask), QTask_GetBaseType(), 0);
  // The event ids are read once, here, so an id allocated after this call gets no null handler
  // from it.
  for (int e : {int(QTaskEvent_Draw), int(QTaskEvent_GetBounds), int(QTaskEvent_HitSegment), int(QTaskEvent_TraceBatch),
                int(QTaskEvent_TraceVerticalBatch), int(QTaskEvent_PointQuery), DynCubeTreeEvent_WorldInsert(),
                DynCubeTreeEvent_WorldRemove(), QCubeEvent_NearestDepth()})
    QTaskType_SetHandlerIfAllocated(g_editorType, e, nullptr);
}

void EditorRigidObj_Shutdown() { Undefine(g_editorType); }
u16 EditorRigidObj_GetTypeId() { return g_editorType; }

// ---- Container ----

void Container_Init() {
  // The type adds no fields to QTask; all its behaviour is the forwarding handlers set below.
  g_containerType = QTaskType_Define("Container", sizeof(QTask), QTask_GetBaseType(), 0);
  const u16 t = g_containerType;
  QTaskType_SetHandler(t, QTaskEvent_Run, Task_RunChildren);
  QTaskType_SetHandlerIfAllocated(t, RigidDynCubeObjEvent_DrawPart(), MagicObjContainer_DrawChildren);
  QTaskType_SetHandlerIfAllocated(t, RigidDynCubeObjEvent_ParentMoved(), Task_ForwardParentMoveToChildren);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldInsert(), Task_ForwardWorldInsertToChildren);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldRemove(), Task_ForwardWorldRemoveToChildren);
}

void Container_Shutdown() { Undefine(g_containerType); }
u16 Container_GetTypeId() { return g_containerType; }

// ---- TagItem ----

void TagItem_Init() {
  // Allocated on the base task type because the receiver is the tag's parent, which can be a task
  // of any type.
  g_tag.event = QTaskEvent_Allocate(QTask_GetBaseType());
  // This table and the three after it are indexed by TagKind and must keep its order.
  static const char* const kNames[kTagKinds] = {"TagItem", "TagItemInt32", "TagItemReal32", "TagItemString16",
                                                "TagItemString256"};
  static constexpr u32 kSizes[kTagKinds] = {sizeof(TagItem), sizeof(TagItemInt32), sizeof(TagItemReal32),
                                            sizeof(TagItemString16), sizeof(TagItemString256)};
  static constexpr QTaskHandler kCreate[kTagKinds] = {QTask_NullHandler, TagCreate<kTagInt32>, TagCreate<kTagReal32>,
                                                      TagCreate<kTagString16>, TagCreate<kTagString256>};
  static constexpr QTaskHandler kDecl[kTagKinds] = {TagDeclarations<kTagBase>, TagDeclarations<kTagInt32>,
                                                    TagDeclarations<kTagReal32>, TagDeclarations<kTagString16>,
                                                    TagDeclarations<kTagString256>};
  TagItem base{};
  g_tag.params[kTagBase] = ParamList_Create(1);
  Param_Declare(g_tag.params[kTagBase], &base, &base.name, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
  // The base kind has to come first: the others take its type as parent and grow their lists from
  // its list.
  for (int k = 0; k < kTagKinds; ++k) {
    const u16 parent = k == kTagBase ? QTask_GetBaseType() : g_tag.types[kTagBase];
    const u16 t = g_tag.types[k] = QTaskType_Define(kNames[k], kSizes[k], parent, 0);
    QTaskType_SetHandler(t, QTaskEvent_Create, kCreate[k]);
    if (k == kTagBase) {
      QTaskType_SetHandler(t, QTaskEvent_Run, QTask_NullHandler);
      // Tags hold their name and value inline, so there is nothing to release on delete.
      QTaskType_SetHandler(t, QTaskEvent_Delete, QTask_NullHandler);
      QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), TagLevelLoaded);
    } else {
      // Each list is the base list with the value appended; the value follows the header.
      g_tag.params[k] = ParamList_Grow(g_tag.params[kTagBase], 1);
      // The largest tag struct serves as the sample object for all kinds, so the address just past
      // the TagItem part lies inside it whatever the value type.
      static TagItemString256 probe;
      Param_Declare(g_tag.params[k], &probe, reinterpret_cast<u8*>(&probe) + sizeof(TagItem), i32(TagValueType(k)),
                    kParamFlagsDefault, nullptr);
    }
    QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), kDecl[k]);
  }
}

void TagItem_Shutdown() {
  // Runs backwards so that the derived types are undefined before the base type they were built
  // on.
  for (int k = kTagKinds - 1; k >= 0; --k) {
    FreeList(g_tag.params[k]);
    Undefine(g_tag.types[k]);
  }
  if (g_tag.event >= 0) QTaskEvent_Free(g_tag.event);
  g_tag.event = -1;
}

u16 TagItem_GetTypeId() { return g_tag.types[kTagBase]; }
u16 TagItemInt32_GetTypeId() { return g_tag.types[kTagInt32]; }
u16 TagItemReal32_GetTypeId() { return g_tag.types[kTagReal32]; }
u16 TagItemString16_GetTypeId() { return g_tag.types[kTagString16]; }
u16 TagItemString256_GetTypeId() { return g_tag.types[kTagString256]; }
int TagItemEvent_Loaded() { return g_tag.event; }

// Looks at direct children only. The IsA test accepts all five kinds, so a caller that casts the
// result to one of them must know which kind carries the name.
TagItem* TagItem_Find(QTask* parent, const char* name) {
  if (!parent || g_tag.types[kTagBase] == kQTaskTypeUndefined) return nullptr;
  for (QTask* c = QTask_FirstChild(parent); c; c = QTask_NextSibling(c)) {
    if (!QTaskType_IsA(c->type, g_tag.types[kTagBase])) continue;
    TagItem* t = QTask_As<TagItem>(c);
    if (std::strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

// Does not look for an existing tag of that name. With duplicates, TagItem_Find returns whichever
// comes first among the siblings.
TagItemReal32* TagItemReal32_Create(QTask* parent, const char* name, f32 value) {
  auto* t = QTask_As<TagItemReal32>(NewTag(parent, kTagReal32, name));
  t->value = value;
  return t;
}

TagItemString16* TagItemString16_Create(QTask* parent, const char* name, const char* value) {
  auto* t = QTask_As<TagItemString16>(NewTag(parent, kTagString16, name));
  CopyCut(t->value, sizeof t->value, value);
  return t;
}

// ---- AreaActivate ----

void AreaActivate_Init() {
  // Drops all registered criteria, so modules may register theirs only after this call.
  for (Criterion& c : g_area.criteria) c = Criterion{};
  g_area.type = QTaskType_Define("AreaActivate", sizeof(AreaActivate), EditorRigidObj_GetTypeId(), 0);
  const u16 t = g_area.type;
  g_area.event = QTaskEvent_Allocate(t);
  QTaskType_SetHandler(t, QTaskEvent_Create, AreaCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, AreaDelete);
  QTaskType_SetHandler(t, QTaskEvent_Run, AreaRun);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), AreaLevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_area.params; });
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), AreaExport);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), AreaUnexport);
  // A sample object whose field addresses describe the layout. Only the four declared fields are
  // parameters; half extents, mask and count are computed from them.
  AreaActivate a{};
  ParamList* l = g_area.params = ParamList_Create(4);
  Param_Declare(l, &a, &a.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.size, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.criteriaText, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
}

void AreaActivate_Shutdown() {
  FreeList(g_area.params);
  if (g_area.event >= 0) QTaskEvent_Free(g_area.event);
  g_area.event = -1;
  Undefine(g_area.type);
}

u16 AreaActivate_GetTypeId() { return g_area.type; }

// Brings the point into the box's own axes and compares per axis. The transpose undoes the
// rotation only if the orientation is orthonormal.
bool AreaActivate_Contains(const AreaActivate* area, const Vec3d& point) {
  // Subtracting in double keeps precision far from the origin: area x 1000000 and point x
  // 1000001.5 give 1.5, which is inside a half extent of 2. Only the small difference is narrowed
  // to float.
  const Vec3d d{point.x - area->position.x, point.y - area->position.y, point.z - area->position.z};
  const Vec3d l = Mat3_TransposeTransformVec3d(area->orientation, d);
  const f32 local[3] = {f32(l.x), f32(l.y), f32(l.z)};
  // Points exactly on a face count as inside. The negated test also rejects NaN, for which both
  // comparisons are false.
  for (u32 i = 0; i < 3; ++i)
    if (!(local[i] >= -area->halfExtents[i] && local[i] <= area->halfExtents[i])) return false;
  return true;
}

u32 AreaActivate_RegisterCriteria(const char* name, AreaActivateCriteriaFn callback) {
  for (u32 k = 0; k < kAreaActivateCriteriaSlots; ++k) {
    Criterion& c = g_area.criteria[k];
    // A freed slot is handed out again, so a mask evaluated before the change then selects the new
    // criterion.
    if (c.used) continue;
    c.used = true;
    CopyCut(c.name, sizeof c.name, name);
    c.callback = callback;
    // The highest slot is 30, so the largest constant is 1 << 30 and stays positive as an i32.
    Script_RegisterIntConstant(c.name, i32(1u << k));
    return 1u << k;
  }
  Sys_Fatal("Unable to register AreaActivate criteria");
}

void AreaActivate_UnregisterCriteria(u32 bit) {
  // Must come before the bit scan, because __builtin_ctz is undefined for 0.
  if (bit == 0) return;
  const u32 k = u32(__builtin_ctz(bit));
  // Bit 31 has no slot, so a value with only that bit set is ignored.
  if (k >= kAreaActivateCriteriaSlots) return;
  Criterion& c = g_area.criteria[k];
  if (!c.used) return;
  // Needs the stored name, so it runs before the slot is cleared.
  Script_UnregisterSymbol(c.name);
  c = Criterion{};
}

u32 AreaActivate_GetCriteriaMask(const AreaActivate* area) { return area->criteriaMask; }

// ---- EditRigidObjAttachedToBone ----

void EditRigidObjAttachedToBone_Create(QTask* task, void*) {
  EditRigidObjAttachedToBone* o = Bone(task);
  o->offset = Vec3f{0.0f, 0.0f, 0.0f};
  Mat3_Identity(o->localOrientation);
  o->localOrientation.counter = 0;
  o->integer = 0;
  std::memset(o->model, 0, sizeof o->model);
  // The '*' makes BoneLevelLoaded skip the lookup unless a model name replaces it.
  o->model[0] = '*';
  DynCubeObj_Init(task);
  World* world = World_GetCurrent();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  // Without a running world (a level checked by a tool) the object is filed nowhere.
  o->inWorld = world ? 1 : 0;
  if (world) {
    // Filed at the origin for now; the tree gets the radius and category the object has at this
    // moment, so both must be set before the insert.
    const Vec3d origin{0.0, 0.0, 0.0};
    DynCubeTree_Insert(world, &o->rigid.dyn, &origin, Model_GetRadius(o->rigid.model), o->rigid.category);
  }
}

void EditRigidObjAttachedToBone_Init() {
  g_boneType = QTaskType_Define("EditRigidObjAttachedToBone", sizeof(EditRigidObjAttachedToBone),
                                RigidDynCubeObj_GetTypeId(), 0);
  const u16 t = g_boneType;
  QTaskType_SetHandler(t, QTaskEvent_Create, EditRigidObjAttachedToBone_Create);
  // Replaces the Run handler of the rigid parent type, so the object itself does nothing per tick.
  QTaskType_SetHandler(t, QTaskEvent_Run, nullptr);
  QTaskType_SetHandler(t, QTaskEvent_Delete, BoneDelete);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), BoneLevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_boneParams; });
  EditRigidObjAttachedToBone o{};
  ParamList* l = g_boneParams = ParamList_Create(4);
  Param_Declare(l, &o, &o.offset, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.localOrientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.integer, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.model, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
}

void EditRigidObjAttachedToBone_Shutdown() {
  FreeList(g_boneParams);
  Undefine(g_boneType);
}

u16 EditRigidObjAttachedToBone_GetTypeId() { return g_boneType; }
