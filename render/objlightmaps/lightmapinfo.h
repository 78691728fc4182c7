// LightmapInfo: the level object that owns the light maps of one light-mapped object, its parent
// (the owner). When the level has been loaded it asks the owner for its list of light-mapped
// parts and for each either uses the stored map, the ".olm" entry of the mission's resource
// file "MISSION:lightmaps/lightmaps.res" (or a loose file of that name), or, without a current
// stored map, builds a map of white texels with its texel mapping. Then one texture per part is
// created; the texels are downloaded when the owner is first drawn.
//
// Entry k of the list has the stored map "MISSION:lightmaps/<name>_<k, five digits>.olm"; a
// task's name is "obj" and the first free number in five digits, unless the level names it.
// A level's name must be a plain name (letters, digits, '_' and '-'), so that the paths stay
// inside the mission's light-map folder; another is replaced by a free one with a warning.
// At most kLightmapInfoMax tasks live at once; one more is a fatal error naming the registry.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "render/objectlightmap.h"

struct Mesh;
struct LightmapCounters;

constexpr u32 kLightmapInfoMax = 1000;
constexpr u32 kLightmapNameSize = 16;
constexpr u32 kLightmapTextureFlags = 0xA808003Cu;
constexpr u32 kLightmapRequests = 12;

struct LightmapInfo {
  QTask task;
  u8 requests[kLightmapRequests];  // push buttons; 8, 9 and 10 (from 1) are read
  LightmapInfo** registrySlot;
  char name[kLightmapNameSize];
  LightmapPartList* partList;
  f32 texelScale;
  f32 spare1, spare2;  // 1.0 and 100.0: stored, never read
  f32 previousScale;
  f32 spare3;
  i32 lightBufferResolution;
  i32 hemicubeResolution;
  i32 texelTotal, texelTotal2;
  i32 lightListSize;
  i32 passCount;
  QTask* ownerCopy;
  void* hemicube;
  u32 texelIdTotal, flaggedTotal;
  void* lightList;  // LightList (lightbake.h), none until lights are collected
  u32 firstApply;
  Vec3f colour;
  u32 rebuild;
};

// Parameters of the owner events.
struct LightmapOwnerQuery {
  LightmapPartList* list;
  u32 answer;
};
struct LightmapPartsRequest {
  LightmapPartList* list;  // in: the old list (freed by the owner); out: the new one
};

void LightmapInfo_Init();
void LightmapInfo_Shutdown();
u16 LightmapInfo_GetTypeId();
u32 LightmapInfo_GetCount();
LightmapInfo* LightmapInfo_GetRegistered(u32 index);  // the live tasks, none past the count

const char* Lightmap_GetFolder();
const char* Lightmap_GetResourcePath();
void LightmapInfo_MakeName(LightmapInfo* info);
// True for a name that may become part of a light-map path.
bool Lightmap_IsPlainName(const char* name);

// The stored map of a list entry, or a computed one; null for a mesh without light-map data.
ObjectLightmap* Lightmap_LoadOrCompute(const Mesh* mesh, u32 level, f32 texelSize, const char* name, u32 entry,
                                       bool force, LightmapCounters* counters);
void ObjectLightmap_Free(ObjectLightmap* map);
void ObjectLightmapPart_CreateTexture(ObjectLightmapPart* part);
void ObjectLightmapPart_FreeTexture(ObjectLightmapPart* part);
void ObjectLightmapPart_Download(ObjectLightmapPart* part);

// The handlers installed on RigidDynCubeObj: the light-map download before the first draw, and
// the owner's answers (a part list over the object's own model, one entry per detail level).
void RigidDynCubeObj_OnLightmapPrepare(QTask* task, void* param);
void RigidDynCubeObj_OnGetLightmapParts(QTask* task, void* param);
void RigidDynCubeObj_OnFreeLightmapParts(QTask* task, void* param);
void RigidDynCubeObj_OnLightmapOwner(QTask* task, void* param);
