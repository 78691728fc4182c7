/*
 * Keeps the light maps of a task's parent object: on each level-loaded event it asks the parent
 * for one list entry per detail level, then gives each entry a map loaded from the mission folder
 * or computed afresh. The parent's side is played by the RigidDynCubeObj handlers, which build,
 * free and identify the list, and download its texels to textures. Maps belong to the LightmapInfo
 * task and the list to the object's handlers, so maps are freed before the list that points to
 * them. Live tasks sit in a shared registry, which serves the choice of unused names and tells
 * when the first task comes and the last one goes. Light collection and shooting are delegated to
 * the bake functions and need the texel mapping that only computed maps carry.
 */
#include "render/objlightmaps/lightmapinfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/util/timestamp.h"
#include "platform/assets2d/texture.h"
#include "platform/settings.h"
#include "render/objectdraw.h"
#include "render/objlightmaps/lightbake.h"
#include "render/objlightmaps/olm.h"
#include "render/objlightmaps/texelmap.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
RecordPool g_registry;
bool g_registryCreated = false;
// True only while the resource file loaded by OnCreate is held, so that OnPreDelete unloads only
// what was loaded here.
bool g_resourceLoaded = false;
LightmapCounters g_counters{};

LightmapInfo* InfoOf(QTask* t) { return reinterpret_cast<LightmapInfo*>(t); }

// Assembles the value from bytes, low byte first, so the source needs no alignment.
u32 ReadU32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
f32 ReadF32(const u8* p) {
  f32 f;
  std::memcpy(&f, p, 4);
  return f;
}
void WriteU32(u8* p, u32 v) {
  for (int k = 0; k < 4; ++k) p[k] = u8(v >> (8 * k));
}

// Outside a mission (a tool that reads a level, an editor) MISSION: names nothing: then there is
// no light-map folder, no resource file and no stored map.
bool MissionReachable() {
  char resolved[kFSPathSize];
  FS_ResolveAlias(resolved, Lightmap_GetFolder(), 0);
  return FS_FindDevice(resolved) != 0;
}

// There is no range check here: i must be below the pool's used count. A pool record holds a
// pointer to the task, hence the double indirection.
LightmapInfo* Registered(u32 i) { return *static_cast<LightmapInfo**>(Pool_UsedRecord(&g_registry, i)); }

// The numbers n whose candidate "obj%05u" a text contains: after each "obj", the run of digits
// that follows begins with the candidate's digits (five, zero-padded, or more without a leading
// zero). Numbers up to `limit` are marked in `taken`.
void MarkTaken(const char* text, std::vector<u8>& taken) {
  const size_t limit = taken.size();
  for (const char* p = std::strstr(text, "obj"); p; p = std::strstr(p + 1, "obj")) {
    const char* d = p + 3;
    // The cap of 12 digits keeps n far inside a u64. Fewer than five digits cannot contain a
    // candidate, because candidates are padded to five.
    size_t run = 0;
    while (run < 12 && std::isdigit(static_cast<unsigned char>(d[run]))) ++run;
    if (run < 5) continue;
    u64 n = 0;
    for (size_t m = 1; m <= run; ++m) {
      // Each prefix of the run is tested, since a candidate counts as contained even when more
      // digits follow. "obj123456" marks 12345 at m = 5 and 123456 at m = 6, while "obj000123"
      // marks 12 at m = 5 and then stops, as a longer candidate has no leading zero.
      n = n * 10 + u64(d[m - 1] - '0');
      if (m < 5) continue;
      if (m > 5 && d[0] == '0') break;
      if (m == 5 && n >= 100000) continue;
      if (m > 5 && n < 100000) continue;
      if (n < limit) taken[size_t(n)] = 1;
    }
  }
}

struct NameSearch {
  std::vector<std::string>* names;
};

// The path is copied into a string, so the names do not depend on how long the search entry lives.
void CollectFile(const FSFindEntry* e, void* user) {
  auto* s = static_cast<NameSearch*>(user);
  if (!e->isFolder && e->path) s->names->push_back(e->path);
}

// The light-map data of a mesh: a light-mapped mesh with render data and light-map parts.
bool HasLightmapData(const Mesh* mesh) {
  return mesh && Mesh_GetFormat(mesh) == MeshFormat_LightMapped && mesh->render.primitive != 0 &&
         mesh->render.vertices && mesh->render.lightMapCount > 0 && mesh->render.lightMaps;
}

// The first four bytes of a part's entry are its width and height, 16 bits each, low byte first. p
// must be below the mesh's lightMapCount.
OlmPartSize PartSizeOf(const Mesh* mesh, u32 p) {
  const u8* e = mesh->render.lightMaps + size_t(p) * kMeshLightMapEntrySize;
  return {i16(u16(e[0] | e[1] << 8)), i16(u16(e[2] | e[3] << 8))};
}

// Fills the stamp through a pointer to its first field, which relies on TimeStamp being seven
// consecutive u32 values beginning with year.
TimeStamp MeshStamp(const Mesh* mesh) {
  TimeStamp t;
  u32* w = &t.year;
  for (u32 i = 0; i < 7; ++i) w[i] = ReadU32(mesh->mesh + MeshHeader_TimeStamp + 4 * i);
  return t;
}

// One block: the map, its part records and texel-map pointers, then the image (header and part
// records, and for a computed map its texels).
ObjectLightmap* AllocMap(u32 parts, u32 imageSize) {
  // The head is rounded up to a multiple of 16, so the image behind it starts on a 16-byte
  // boundary like the block itself; a head of 100 bytes becomes 112.
  const size_t head = (sizeof(ObjectLightmap) + parts * (sizeof(ObjectLightmapPart) + sizeof(void*)) + 15) & ~size_t(15);
  auto* block = static_cast<u8*>(Mem_Alloc(head + imageSize, 16));
  std::memset(block, 0, head + imageSize);
  auto* m = reinterpret_cast<ObjectLightmap*>(block);
  m->partCount = parts;
  m->parts = reinterpret_cast<ObjectLightmapPart*>(m + 1);
  m->texelMaps = reinterpret_cast<LightmapTexelMap**>(m->parts + parts);
  // A size of 0 leaves the image null: a stored map uses this and then points at the resource's
  // memory instead.
  m->image = imageSize ? block + head : nullptr;
  m->imageSize = imageSize;
  return m;
}

// Frees the list block but not the maps its entries point to; FreeMaps has to run first or they
// are lost. Object pointers into the entries are cleared beforehand, because the entries live in
// the same block.
void FreeList(RigidDynCubeObj* o, LightmapPartList* list) {
  if (!list) return;
  for (u32 i = 0; i < list->count; ++i) {
    auto* obj = reinterpret_cast<RigidDynCubeObj*>(list->entries[i].object);
    if (obj && obj->lightMaps == &list->entries[i]) obj->lightMaps = nullptr;
  }
  // The object's pointer is also cleared when it points at some other entry of this list, which
  // the exact match in the loop would miss.
  if (o && o->lightMaps && static_cast<LightmapPartListEntry*>(o->lightMaps) >= list->entries &&
      static_cast<LightmapPartListEntry*>(o->lightMaps) < list->entries + list->count)
    o->lightMaps = nullptr;
  Mem_Free(list);
}

// The list itself stays, with null maps, so it can still be handed to the parent for freeing or
// replacement.
void FreeMaps(LightmapInfo* l) {
  if (!l->partList) return;
  for (u32 i = 0; i < l->partList->count; ++i) {
    ObjectLightmap_Free(l->partList->entries[i].map);
    l->partList->entries[i].map = nullptr;
  }
}

void FreeLightList(LightmapInfo* l) {
  LightList_Free(static_cast<LightList*>(l->lightList));
  l->lightList = nullptr;
}

void OnCreate(QTask* task, void*) {
  LightmapInfo* l = InfoOf(task);
  // The count is read before this task takes a slot, so zero means it is the first one. Tasks
  // created later find the resource file already loaded.
  if (Pool_UsedCount(&g_registry) == 0 && !g_resourceLoaded && MissionReachable() &&
      Resource_Exists(Lightmap_GetResourcePath())) {
    Resource_Load(Lightmap_GetResourcePath(), nullptr);
    g_resourceLoaded = true;
  }
  // The slot must hold the task's pointer before LightmapInfo_MakeName runs, because that function
  // reads every used record of the registry.
  l->registrySlot = static_cast<LightmapInfo**>(Pool_Alloc(&g_registry));
  if (!l->registrySlot) {
    char name[64];
    Task_GetDisplayName(task, name);
    Sys_Fatal("Too many LightmapInfo objects: %s (the light-map registry holds %u).", name, kLightmapInfoMax);
  }
  *l->registrySlot = l;
  std::memset(l->requests, 0, sizeof l->requests);
  l->name[0] = '\0';
  l->texelScale = l->previousScale = l->spare1 = l->spare3 = 1.0f;
  l->spare2 = 100.0f;
  l->hemicubeResolution = 150;
  l->lightBufferResolution = 1000;
  l->texelTotal = l->texelTotal2 = l->lightListSize = 0;
  l->passCount = 1;
  l->colour = Vec3f{0, 0, 0};
  l->ownerCopy = task->parent;
  l->partList = nullptr;
  l->lightList = nullptr;
  l->hemicube = nullptr;
  // Marks that no apply has happened yet, so the first one does not count as a change of scale.
  l->firstApply = 1;
  l->rebuild = 0;
  LightmapInfo_MakeName(l);
}

// Teardown runs from the inside out: light lists, maps, the part list, then the registry slot.
// Stored maps thereby flush their images before the last task unloads the resource file.
void OnPreDelete(QTask* task, void*) {
  LightmapInfo* l = InfoOf(task);
  FreeLightList(l);
  if (l->partList) {
    FreeMaps(l);
    LightmapPartsRequest r{l->partList};
    // The parent's handler frees the list, because the object holds a pointer into the entries
    // that must be cleared with it.
    if (task->parent) QTask_Call(task->parent, ObjectDrawEvent_FreeLightmapParts(), &r);
    l->partList = nullptr;
  }
  if (l->registrySlot) Pool_Free(&g_registry, l->registrySlot);
  l->registrySlot = nullptr;
  // Tested after the slot has been given back, so the last task sees a count of zero.
  if (Pool_UsedCount(&g_registry) == 0 && g_resourceLoaded) {
    if (Resource_IsLoaded(Lightmap_GetResourcePath())) Resource_Unload(Lightmap_GetResourcePath());
    g_resourceLoaded = false;
  }
}

// Decides whether the maps can be kept, rebuilds them if not, and then carries out the requested
// light steps. The order matters: collecting needs the texel maps of the rebuild, and shooting
// needs the collected lists.
void OnApply(QTask* task, void*) {
  LightmapInfo* l = InfoOf(task);
  // The name may fill its whole array, so it is terminated before being read as a string.
  l->name[kLightmapNameSize - 1] = '\0';
  if (!Lightmap_IsPlainName(l->name)) {
    char display[64];
    Task_GetDisplayName(task, display);
    // LightmapInfo_MakeName overwrites the name in place, so the rejected one is copied first for
    // the warning.
    const std::string given = l->name;
    LightmapInfo_MakeName(l);
    Sys_Warning("LightmapInfo %s: the light-map name '%s' is not a plain name; %s is used.", display, given.c_str(),
                l->name);
  }
  l->texelScale = 1.0f;
  // Requests 7 and 8 collect the lights and request 9 shoots them.
  const bool pending = l->requests[7] || l->requests[8] || l->requests[9];
  const bool scaleChanged = !l->firstApply && l->previousScale != 1.0f;
  bool mappingMissing = false;
  if (pending && l->partList)
    for (u32 i = 0; i < l->partList->count; ++i) {
      // A loaded map has texels but no texel mapping, so a pending request forces it to be
      // computed again.
      const ObjectLightmap* m = l->partList->entries[i].map;
      if (m && m->loaded) mappingMissing = true;
    }
  l->firstApply = 0;
  QTask* owner = task->parent;
  // The answer starts at 0 and stays so without a parent to change it; 0 means the list does not
  // fit the object's present model and leads to a rebuild.
  LightmapOwnerQuery q{l->partList, 0};
  if (owner) QTask_Call(owner, ObjectDrawEvent_LightmapOwner(), &q);
  const bool rebuild =
      q.answer == 0 || l->previousScale != l->texelScale || mappingMissing || scaleChanged || l->rebuild;
  if (rebuild) {
    // Maps go before the list is replaced, since its entries hold the only pointers used to free
    // them. The light lists go too, as their texel ids belong to the old maps.
    FreeMaps(l);
    FreeLightList(l);
    if (App_GetObjectLightMaps() && owner) {
      // The request carries the old list in and the new one out. The parent frees the old list,
      // and the result is null when its model has no light-map data.
      LightmapPartsRequest r{l->partList};
      QTask_Call(owner, ObjectDrawEvent_GetLightmapParts(), &r);
      l->partList = r.list;
    }
    if (l->partList) {
      l->texelTotal = l->texelTotal2 = 0;
      // The counters restart once per rebuild and then run on through all entries, so texel ids
      // are numbered across the whole list and not per map.
      g_counters = LightmapCounters{};
      const bool force = pending || scaleChanged || l->rebuild;
      for (u32 k = 0; k < l->partList->count; ++k) {
        LightmapPartListEntry& e = l->partList->entries[k];
        const auto* inst = static_cast<const ModelInstance*>(e.instance);
        // Texel size doubles with each detail level: level 2 at scale 1 gives 4 * 4096 = 16384.
        // The shift is capped at 31 because shifting a 32-bit value further is undefined.
        const f32 size = f32(1u << (e.level < 31 ? e.level : 31)) * l->texelScale * 4096.0f;
        // The entry index k becomes part of the stored map's file name, so the order of the list
        // decides which file belongs to which level.
        e.map = Lightmap_LoadOrCompute(inst ? inst->mesh : nullptr, e.level, size, l->name, k, force, &g_counters);
        e.downloaded = 0;
        if (e.map)
          for (u32 p = 0; p < e.map->partCount; ++p) {
            const i32 n = i32(e.map->parts[p].width) * e.map->parts[p].height;
            l->texelTotal += n;
            l->texelTotal2 += n;
          }
      }
      l->texelIdTotal = g_counters.nextId;
      l->flaggedTotal = g_counters.flagged;
      // With a list built by RigidDynCubeObj all entries name the same object: the first call
      // downloads every level and marks it, and the others return at once.
      for (u32 k = 0; k < l->partList->count; ++k)
        if (l->partList->entries[k].object)
          QTask_Call(l->partList->entries[k].object, ObjectDrawEvent_LightmapPrepare(), nullptr);
      LightmapBake_ComputeLight(l->partList);
    }
  }
  l->previousScale = l->texelScale;
  l->rebuild = 0;
  if (l->partList && (l->requests[7] || l->requests[8])) {
    // The hemicube exists only while the light lists are built. Its resolution comes from a
    // parameter and is held between 2 and 2048; the default of 150 passes unchanged.
    LightmapHemicube* cube = LightmapHemicube_Create(u32(std::clamp(l->hemicubeResolution, 2, 2048)));
    l->hemicube = cube;
    FreeLightList(l);
    l->lightList = LightmapBake_BuildLightLists(task);
    l->lightListSize = LightList_ByteSize(static_cast<LightList*>(l->lightList));
    LightmapHemicube_Free(cube);
    l->hemicube = nullptr;
  }
  // Comes after the collection, so one apply with both kinds of request shoots the lists just
  // built.
  if (l->requests[9]) LightmapBake_Iterate(task, l->passCount);
}

// Hands out the one shared parameter list, which stays owned here until LightmapInfo_Shutdown.
void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

// The name becomes part of a file path, so separators, colons, dots and spaces are refused, as are
// null and empty names. The cast to unsigned char is needed because isalnum is undefined for
// negative values.
bool Lightmap_IsPlainName(const char* name) {
  if (!name || !name[0]) return false;
  for (const char* c = name; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-') return false;
  return true;
}

// Returns a static buffer that every call fills with the same text, so an earlier result stays
// valid and the caller must not free it.
const char* Lightmap_GetFolder() {
  static char path[64];
  std::snprintf(path, sizeof path, "MISSION:%s", "lightmaps");
  return path;
}

const char* Lightmap_GetResourcePath() {
  static char path[64];
  std::snprintf(path, sizeof path, "MISSION:%s/%s", "lightmaps", "lightmaps.res");
  return path;
}

void LightmapInfo_MakeName(LightmapInfo* info) {
  // A name is taken when a file of the light-map folder or a live task's name contains it. The
  // first free number is at most the number of such texts.
  std::vector<std::string> names;
  NameSearch search{&names};
  // Without a reachable mission only the names of live tasks are considered.
  if (MissionReachable()) FS_FindFiles(Lightmap_GetFolder(), CollectFile, &search);
  for (u32 i = 0; i < Pool_UsedCount(&g_registry); ++i) {
    const LightmapInfo* o = Registered(i);
    // The task being named is skipped, so its present name does not block a number. The length is
    // bounded because a name may lack its terminator.
    if (o != info) names.emplace_back(o->name, strnlen(o->name, kLightmapNameSize));
  }
  // One slot more than there are texts: with obj00000 and obj00001 in use there are three slots,
  // the first two are marked and the result is obj00002.
  std::vector<u8> taken(names.size() + 1, 0);
  for (const std::string& n : names) MarkTaken(n.c_str(), taken);
  u32 n = 0;
  while (n < taken.size() && taken[n]) ++n;
  char candidate[kLightmapNameSize];
  std::snprintf(candidate, sizeof candidate, "%s%05u", "obj", n);
  std::memcpy(info->name, candidate, sizeof info->name);
}

// Uses the stored map if it is current for this mesh and not overruled by force; otherwise builds
// a white map with a texel mapping. Returns null for a mesh without light-map data. The caller
// owns the result and releases it with ObjectLightmap_Free.
ObjectLightmap* Lightmap_LoadOrCompute(const Mesh* mesh, u32 level, f32 texelSize, const char* name, u32 entry,
                                       bool force, LightmapCounters* counters) {
  (void)texelSize;
  if (!HasLightmapData(mesh)) return nullptr;
  const_cast<Mesh*>(mesh)->links.binding.current = 0;
  const u32 parts = mesh->render.lightMapCount;
  OlmPartSize sizes[256];
  // Up to 256 parts fit on the stack; beyond that the sizes come from the heap, and every later
  // return has to free them.
  OlmPartSize* partSizes = parts <= 256 ? sizes : static_cast<OlmPartSize*>(Mem_Alloc(parts * sizeof(OlmPartSize), 4));
  for (u32 p = 0; p < parts; ++p) partSizes[p] = PartSizeOf(mesh, p);
  char path[96];
  // For the name obj00003 and entry 1 this gives MISSION:lightmaps/obj00003_00001.olm.
  std::snprintf(path, sizeof path, "%s/%s_%05u.olm", Lightmap_GetFolder(), name, entry);
  const f32 version = ReadF32(mesh->mesh + MeshHeader_Version);
  const TimeStamp stamp = MeshStamp(mesh);
  ObjectLightmap* result = nullptr;
  if (MissionReachable() && Resource_Exists(path)) {
    u32 size = 0;
    const u8* image = static_cast<const u8*>(Resource_Load(path, &size));
    // The mesh's version, time stamp and part sizes are what ties a stored map to its mesh; a map
    // that does not pass is released and computed anew.
    const OlmStatus status = Olm_Check(image, size, version, stamp, partSizes, parts);
    if (status != OlmStatus::Current) {
      Resource_Flush(image);
    } else if (!force) {
      // No image space is allocated, as the texels are read straight from the resource. The image
      // must therefore live as long as the map, and ObjectLightmap_Free flushes it.
      ObjectLightmap* m = AllocMap(parts, 0);
      m->image = image;
      m->imageSize = size;
      m->loaded = 1;
      // AllocMap pointed this at an empty table; null states that a stored map has no mapping.
      m->texelMaps = nullptr;
      for (u32 p = 0; p < parts; ++p) {
        ObjectLightmapPart& part = m->parts[p];
        part.width = partSizes[p].width;
        part.height = partSizes[p].height;
        part.texels = reinterpret_cast<const u32*>(image + Olm_TexelOffset(image, p));
        ObjectLightmapPart_CreateTexture(&part);
      }
      m->texelIds = Olm_TexelIdCount(image);
      m->flagged = Olm_FlaggedCount(image);
      // The stored map's ids are counted as used, so the ids of entries computed after it begin
      // behind its range.
      counters->nextId += m->texelIds;
      counters->flagged += m->flagged;
      result = m;
    }
  }
  if (!result) {
    // Computed: white texels and the texel mapping of every part.
    const u32 imageSize = Olm_ImageSize(partSizes, parts);
    if (imageSize == 0) {
      if (partSizes != sizes) Mem_Free(partSizes);
      return nullptr;  // a part of no size has nothing to map
    }
    ObjectLightmap* m = AllocMap(parts, imageSize);
    u8* image = const_cast<u8*>(static_cast<const u8*>(m->image));
    WriteU32(image + OlmHeader_Tag, kOlmTag);
    // The version is a float, so its bit pattern is copied to be written like the other header
    // words.
    u32 vbits;
    std::memcpy(&vbits, &kOlmComputedVersion, 4);
    WriteU32(image + OlmHeader_Version, vbits);
    TimeStamp now;
    TimeStamp_Now(&now);
    const u32* w = &now.year;
    for (u32 i = 0; i < 7; ++i) WriteU32(image + OlmHeader_TimeStamp + 4 * i, w[i]);
    WriteU32(image + OlmHeader_Computed, 1);
    WriteU32(image + OlmHeader_PartCount, parts);
    // Texels follow the header and all part records, part after part at 4 bytes each; a part of 64
    // x 32 moves the offset on by 8192.
    u32 at = kOlmHeaderSize + kOlmPartRecordSize * parts;
    for (u32 p = 0; p < parts; ++p) {
      u8* rec = image + kOlmHeaderSize + kOlmPartRecordSize * p;
      rec[OlmPart_Width] = u8(partSizes[p].width);
      rec[OlmPart_Width + 1] = u8(u16(partSizes[p].width) >> 8);
      rec[OlmPart_Height] = u8(partSizes[p].height);
      rec[OlmPart_Height + 1] = u8(u16(partSizes[p].height) >> 8);
      ObjectLightmapPart& part = m->parts[p];
      part.width = partSizes[p].width;
      part.height = partSizes[p].height;
      auto* texels = reinterpret_cast<u32*>(image + at);
      const u32 n = u32(part.width) * u32(part.height);
      // Opaque white is what remains when no light is registered.
      for (u32 i = 0; i < n; ++i) texels[i] = 0xFFFFFFFFu;
      part.texels = texels;
      at += 4 * n;
      // Only the texture's storage is made here; the texels reach it later through
      // ObjectLightmapPart_Download.
      ObjectLightmapPart_CreateTexture(&part);
      m->texelMaps[p] = Lightmap_BuildTexelMap(mesh, p, u32(part.width), u32(part.height), level == 0, counters,
                                               &m->texelIds, &m->flagged);
    }
    // Written after the loop, because the totals build up over the parts.
    WriteU32(image + OlmHeader_TexelIds, m->texelIds);
    WriteU32(image + OlmHeader_Flagged, m->flagged);
    result = m;
  }
  if (partSizes != sizes) Mem_Free(partSizes);
  return result;
}

// Accepts null. A stored map's image goes back to the resource system, while a computed image lies
// in the map's own block and goes with it.
void ObjectLightmap_Free(ObjectLightmap* map) {
  if (!map) return;
  for (u32 p = 0; p < map->partCount; ++p) {
    if (map->texelMaps && map->texelMaps[p]) Lightmap_FreeTexelMap(map->texelMaps[p]);
    ObjectLightmapPart_FreeTexture(&map->parts[p]);
  }
  if (map->loaded && map->image) Resource_Flush(map->image);
  Mem_Free(map);
}

// Allocates storage without texels. A row is 4 bytes per texel, so a width of 64 gives a pitch of
// 256.
void ObjectLightmapPart_CreateTexture(ObjectLightmapPart* part) {
  Texture_SetActiveTMU(1);
  Texture_Alloc(&part->texture, nullptr, 4 * u32(part->width), u32(part->width), u32(part->height),
                TextureFormat_ARGB8888, 0, kLightmapTextureFlags);
  Texture_SetActiveTMU(u32(-1));
}

void ObjectLightmapPart_FreeTexture(ObjectLightmapPart* part) {
  Texture_Free(&part->texture);
  // Clears the record so that no stale texture reference stays in the part.
  part->texture = TextureRecord{};
}

// Expects a texture made by ObjectLightmapPart_CreateTexture; a part with no texels or no area is
// passed over.
void ObjectLightmapPart_Download(ObjectLightmapPart* part) {
  if (!part->texels || part->width <= 0 || part->height <= 0) return;
  Texture_Download(&part->texture, nullptr, 4 * u32(part->width), u32(part->width), u32(part->height),
                   TextureFormat_ARGB8888, part->texels);
}

void RigidDynCubeObj_OnLightmapPrepare(QTask* task, void*) {
  auto* o = reinterpret_cast<RigidDynCubeObj*>(task);
  auto* first = static_cast<LightmapPartListEntry*>(o->lightMaps);
  // The flag on the first entry stands for all levels, since they are downloaded together.
  // LightmapInfo clears it when it replaces the maps.
  if (!first || first->downloaded) return;
  for (u32 l = 0; l < first->levelCount; ++l) {
    ObjectLightmap* m = first[l].map;
    if (!m) continue;
    for (u32 p = 0; p < m->partCount; ++p) ObjectLightmapPart_Download(&m->parts[p]);
  }
  first->downloaded = 1;
}

// Replaces the list in the request with one for the object's present model, or with null if no
// level has light-map data. Maps of the old list must already be freed.
void RigidDynCubeObj_OnGetLightmapParts(QTask* task, void* param) {
  auto* o = reinterpret_cast<RigidDynCubeObj*>(task);
  auto* r = static_cast<LightmapPartsRequest*>(param);
  FreeList(o, r->list);
  r->list = nullptr;
  const VirModel* model = o->model;
  if (!model || model->levelCount <= 0) return;
  const u32 levels = u32(model->levelCount);
  bool any = false;
  // One level with data is enough for a list; the other levels keep entries whose map stays null.
  for (u32 l = 0; l < levels; ++l) any |= model->lod[l] && HasLightmapData(model->lod[l]->mesh);
  if (!any) return;
  // The list and its entries share one block, so a single free releases both.
  const size_t size = sizeof(LightmapPartList) + levels * sizeof(LightmapPartListEntry);
  auto* list = static_cast<LightmapPartList*>(Mem_Alloc(size, 8));
  std::memset(list, 0, size);
  list->count = levels;
  list->model = model;
  list->entries = reinterpret_cast<LightmapPartListEntry*>(list + 1);
  // The bounding sphere comes from level 0 alone and stays zero if that level has no mesh.
  const Mesh* first = model->lod[0] ? model->lod[0]->mesh : nullptr;
  if (first) {
    list->radius = Mesh_GetSphereRadius(first);
    list->centre = Mesh_GetSphereCentre(first);
  }
  for (u32 l = 0; l < levels; ++l) {
    LightmapPartListEntry& e = list->entries[l];
    // Levels without a model get an entry with a null instance, so that the entry index always
    // equals the level.
    e.instance = model->lod[l];
    e.object = task;
    // Orientation and position are pointers into the object, so readers see its current placement;
    // they are valid only while the object lives.
    e.orientation = &o->orientation;
    e.position = &o->dyn.qobj.position;
    e.level = l;
    e.levelCount = levels;
  }
  o->lightMaps = list->entries;
  r->list = list;
}

void RigidDynCubeObj_OnFreeLightmapParts(QTask* task, void* param) {
  auto* r = static_cast<LightmapPartsRequest*>(param);
  FreeList(reinterpret_cast<RigidDynCubeObj*>(task), r->list);
  r->list = nullptr;
}

// Compares models, so an object whose model was exchanged answers 0, as does a request without a
// list.
void RigidDynCubeObj_OnLightmapOwner(QTask* task, void* param) {
  auto* q = static_cast<LightmapOwnerQuery*>(param);
  const auto* o = reinterpret_cast<RigidDynCubeObj*>(task);
  q->answer = q->list && q->list->model == o->model ? 1 : 0;
}

// RigidDynCubeObj's type must be defined before this runs, because handlers are attached to its
// id.
void LightmapInfo_Init() {
  Pool_Create(&g_registry, sizeof(LightmapInfo*), kLightmapInfoMax, alignof(LightmapInfo*));
  g_registryCreated = true;
  g_resourceLoaded = false;
  g_type = QTaskType_Define("LightmapInfo", sizeof(LightmapInfo), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_PreDelete, OnPreDelete);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnApply);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  const u16 rigid = RigidDynCubeObj_GetTypeId();
  QTaskType_SetHandler(rigid, ObjectDrawEvent_LightmapPrepare(), RigidDynCubeObj_OnLightmapPrepare);
  QTaskType_SetHandler(rigid, ObjectDrawEvent_GetLightmapParts(), RigidDynCubeObj_OnGetLightmapParts);
  QTaskType_SetHandler(rigid, ObjectDrawEvent_FreeLightmapParts(), RigidDynCubeObj_OnFreeLightmapParts);
  QTaskType_SetHandler(rigid, ObjectDrawEvent_LightmapOwner(), RigidDynCubeObj_OnLightmapOwner);

  LightmapBake_Init();
  // A local instance supplies the base and field addresses for the declarations. It is gone when
  // this function returns, so only the distances between them can matter afterwards.
  LightmapInfo l{};
  // 21 is the number of declarations below: eight settings, ten buttons and three totals. A new
  // parameter needs a higher count.
  g_params = ParamList_Create(21);
  // Static, so the address passed to the declaration stays valid after this function returns.
  static ParamRange scale{0.5f, 10.0f};
  Param_Declare(g_params, &l, &l.texelScale, i32(ParamType_GetReal32()), kParamFlagsDefault, &scale);
  Param_Declare(g_params, &l, &l.passCount, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &l, &l.hemicubeResolution, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &l, &l.lightBufferResolution, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &l, &l.spare1, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &l, &l.spare2, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &l, &l.colour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &l, &l.name, i32(ParamType_GetString16()), 3, nullptr);
  // The numbers count from 1, so 9, 8 and 10 declare requests[8], requests[7] and requests[9], the
  // three OnApply acts on, ahead of the rest.
  for (u32 byte : {9u, 8u, 10u, 6u, 5u, 7u, 3u, 4u, 2u, 1u})
    Param_Declare(g_params, &l, &l.requests[byte - 1], i32(ParamType_GetPushButton()), 6, nullptr);
  Param_Declare(g_params, &l, &l.texelTotal, i32(ParamType_GetInt32()), 2, nullptr);
  Param_Declare(g_params, &l, &l.texelTotal2, i32(ParamType_GetInt32()), 2, nullptr);
  Param_Declare(g_params, &l, &l.lightListSize, i32(ParamType_GetInt32()), 2, nullptr);
}

void LightmapInfo_Shutdown() {
  LightmapBake_FreeBuffers();
  LightmapBake_Shutdown();
  ParamList_Free(g_params);
  g_params = nullptr;
  const u16 rigid = RigidDynCubeObj_GetTypeId();
  // The handlers are detached only while the rigid type still exists, as it may have been
  // undefined earlier.
  if (rigid != kQTaskTypeUndefined) {
    QTaskType_SetHandler(rigid, ObjectDrawEvent_LightmapPrepare(), nullptr);
    QTaskType_SetHandler(rigid, ObjectDrawEvent_GetLightmapParts(), nullptr);
    QTaskType_SetHandler(rigid, ObjectDrawEvent_FreeLightmapParts(), nullptr);
    QTaskType_SetHandler(rigid, ObjectDrawEvent_LightmapOwner(), nullptr);
  }
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  if (g_registryCreated) Pool_Destroy(&g_registry);
  g_registryCreated = false;
}

u16 LightmapInfo_GetTypeId() { return g_type; }
// Without a registry the count is 0, so LightmapInfo_GetRegistered also returns null before set-up
// and after shutdown.
u32 LightmapInfo_GetCount() { return g_registryCreated ? Pool_UsedCount(&g_registry) : 0; }
LightmapInfo* LightmapInfo_GetRegistered(u32 index) {
  return index < LightmapInfo_GetCount() ? Registered(index) : nullptr;
}
