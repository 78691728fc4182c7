// Level-object base types.
//
// EditorRigidObj: the parent of every level object that has a place in the level file but no
// presence in the world; it switches every world event off, so derived types never draw,
// collide, answer traces or enter the cube trees through inherited handlers.
// Container: a plain grouping task for world objects that passes the tick and the world events
// on to its children.
// TagItem family: named values hung under a task; callers look one up by name and create it
// with their default when it is missing.
// AreaActivate: an oriented box that counts every tick how many objects of chosen kinds lie
// inside it and publishes the count as "%s.nActive".
// EditRigidObjAttachedToBone: a rigid world object with a model, the base of the objects that
// hang on a body's bones.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

constexpr u32 kTagItemNameSize = 256;
constexpr u32 kAreaActivateCriteriaSlots = 31;

struct TagItem {
  QTask header;
  char name[kTagItemNameSize];
  u32 valueType;  // the parameter type id of the value
};
struct TagItemInt32 {
  TagItem tag;
  i32 value;
};
struct TagItemReal32 {
  TagItem tag;
  f32 value;
};
struct TagItemString16 {
  TagItem tag;
  char value[16];
};
struct TagItemString256 {
  TagItem tag;
  char value[256];
};

struct AreaActivate {
  QTask header;
  Vec3d position;
  Mat3 orientation;
  f32 halfExtents[3];  // size / 2, set at level load
  f32 size[3];
  i32 nActive;         // counted in the last tick; "%s.nActive"
  u32 criteriaMask;
  char* criteriaText;  // an integer expression of criteria names; owned
  u8 exported;
};

// Adds to *count the number of objects of its kind inside the area.
using AreaActivateCriteriaFn = void (*)(const AreaActivate* area, i32* count);

struct EditRigidObjAttachedToBone {
  RigidDynCubeObj rigid;
  Vec3f offset;
  Mat3 localOrientation;
  i32 integer;
  char model[16];
  u8 inWorld;  // filed in a world's cube tree
};

void EditorRigidObj_Init();
void EditorRigidObj_Shutdown();
u16 EditorRigidObj_GetTypeId();

void Container_Init();
void Container_Shutdown();
u16 Container_GetTypeId();

// Allocates the tag event and defines the five tag types with their parameter lists.
void TagItem_Init();
void TagItem_Shutdown();
u16 TagItem_GetTypeId();
u16 TagItemInt32_GetTypeId();
u16 TagItemReal32_GetTypeId();
u16 TagItemString16_GetTypeId();
u16 TagItemString256_GetTypeId();
// The first child of the parent that is a TagItem with exactly this name, or null.
TagItem* TagItem_Find(QTask* parent, const char* name);
// Names hold at most 255 characters and String16 values 15; longer texts are cut.
TagItemReal32* TagItemReal32_Create(QTask* parent, const char* name, f32 value);
TagItemString16* TagItemString16_Create(QTask* parent, const char* name, const char* value);
// The event a TagItem sends its parent at level load (no type handles it); -1 when none.
int TagItemEvent_Loaded();

void AreaActivate_Init();
void AreaActivate_Shutdown();
u16 AreaActivate_GetTypeId();
bool AreaActivate_Contains(const AreaActivate* area, const Vec3d& point);
// Takes the first free slot k and registers the script constant name = 1 << k; a 32nd
// criterion is fatal "Unable to register AreaActivate criteria".
u32 AreaActivate_RegisterCriteria(const char* name, AreaActivateCriteriaFn callback);
// Frees the slot of the lowest set bit; 0 does nothing.
void AreaActivate_UnregisterCriteria(u32 bit);
u32 AreaActivate_GetCriteriaMask(const AreaActivate* area);

void EditRigidObjAttachedToBone_Init();
void EditRigidObjAttachedToBone_Shutdown();
u16 EditRigidObjAttachedToBone_GetTypeId();
// The create handler, also called by derived types after they have set their own fields.
void EditRigidObjAttachedToBone_Create(QTask* task, void* param);
