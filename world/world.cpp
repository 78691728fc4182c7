// The World record: creation and destruction, the current world, draw lists and materials.
#include "world/world.h"

#include <cstring>

#include "core/error.h"
#include "core/task.h"
#include "world/areagrid.h"
#include "world/dyncubetree.h"

namespace {

World* g_current = nullptr;
// Head of the list of live worlds, linked through nextLive; DynCube_FindWorld searches it.
World* g_live = nullptr;
WorldHook g_terrainCreate = nullptr;
WorldHook g_terrainDestroy = nullptr;

// Maps -1 to the main list and 0 to 7 to the numbered ones; any other index is fatal. Returning
// the address of the head lets callers replace it.
DynCubeObj** DrawListHead(World* world, i32 list, const char* what) {
  if (list == -1) return &world->drawList;
  if (list < 0 || list >= kWorldDrawLists) Sys_Fatal("%s: draw list %d out of range", what, list);
  return &world->drawLists[list];
}

}  // namespace

World* World_Create(u32 nodeCapacity) {
  // Each of the six trees takes one node for its root, so a smaller pool could not hold even an
  // empty world.
  if (nodeCapacity < kWorldTrees) Sys_Fatal("DynCubeTree: the node pool is full (%u nodes)", nodeCapacity);
  auto* world = static_cast<World*>(Mem_Alloc(sizeof(World), alignof(World)));
  *world = World{};
  Pool_Create(&world->nodePool, sizeof(DynCube), nodeCapacity, 64);
  DynCubeTree_CreateSlotStore(world, nodeCapacity);
  for (int t = 0; t < kWorldTrees; ++t) {
    auto* root = static_cast<DynCube*>(Pool_Alloc(&world->nodePool));
    std::memset(root, 0, sizeof(DynCube));
    root->halfSize = kDynCubeRootHalfSize;
    root->tree = (u8)t;
    root->ownMask = root->subtreeMask = 0x8000;
    world->roots[t] = root;
    world->countStamp[t] = QTask_HandlerGeneration;
  }
  for (int t = 0; t < kWorldTrees; ++t) DynCubeTree_UpdateStartNode(world, t);
  // The world is linked in before the terrain hook runs, so the hook can already find it from a
  // node.
  world->nextLive = g_live;
  g_live = world;
  if (g_terrainCreate) g_terrainCreate(world);
  return world;
}

void World_Destroy(World* world) {
  if (!world) return;
  // Runs first, while the nodes, the draw lists and the world record are still intact.
  if (g_terrainDestroy) g_terrainDestroy(world);
  // Objects still filed lose their node, so that a later removal cannot touch freed nodes.
  for (u32 i = 0; i < Pool_UsedCount(&world->nodePool); ++i) {
    auto* node = static_cast<DynCube*>(Pool_UsedRecord(&world->nodePool, i));
    for (DynCubeObj* o = node->objects; o;) {
      // Saved before the links are cleared, or the walk would stop after one object.
      DynCubeObj* next = o->next;
      o->node = nullptr;
      o->prev = o->next = nullptr;
      o = next;
    }
    if (node->grid) AreaGrid_Free(node->grid);
    node->grid = nullptr;
  }
  for (int list = -1; list < kWorldDrawLists; ++list) {
    DynCubeObj** head = DrawListHead(world, list, "World_Destroy");
    for (DynCubeObj* o = *head; o;) {
      DynCubeObj* next = o->next;
      // The objects are only unlinked, not freed; the world does not own them.
      o->prev = o->next = nullptr;
      o = next;
    }
  }
  Pool_Destroy(&world->nodePool);
  DynCubeTree_DestroySlotStore(world);
  // Walking the links by address removes the first world and a later one in the same way.
  for (World** p = &g_live; *p; p = &(*p)->nextLive)
    if (*p == world) {
      *p = world->nextLive;
      break;
    }
  // Keeps World_GetCurrent from returning a freed world.
  if (g_current == world) g_current = nullptr;
  Mem_Free(world);
}

void World_SetCurrent(World* world) { g_current = world; }
World* World_GetCurrent() { return g_current; }

void World_SetTerrainHooks(WorldHook onCreate, WorldHook onDestroy) {
  g_terrainCreate = onCreate;
  g_terrainDestroy = onDestroy;
}

// Climbs to the root and compares it with the root of the same tree in each live world; null if
// none matches.
World* DynCube_FindWorld(const DynCube* node) {
  if (!node) return nullptr;
  while (node->parent) node = node->parent;
  for (World* w = g_live; w; w = w->nextLive)
    if (w->roots[node->tree] == node) return w;
  return nullptr;
}

void World_AddToDrawList(World* world, DynCubeObj* obj, i32 list) {
  // Trees and draw lists share the object's prev and next links, so an object can be in only one
  // of them at a time.
  if (obj->node) Sys_Fatal("World_AddToDrawList: the object is filed in a dyncubetree");
  DynCubeObj** head = DrawListHead(world, list, "World_AddToDrawList");
  obj->prev = nullptr;
  obj->next = *head;
  if (obj->next) obj->next->prev = obj;
  *head = obj;
}

void World_RemoveFromDrawList(World* world, DynCubeObj* obj, i32 list) {
  // Pass the list the object was added to: its head must move when the object is first. An object
  // with no predecessor that is not the head is left alone.
  DynCubeObj** head = DrawListHead(world, list, "World_RemoveFromDrawList");
  if (obj->prev)
    obj->prev->next = obj->next;
  else if (*head == obj)
    *head = obj->next;
  else
    return;  // not in this list
  if (obj->next) obj->next->prev = obj->prev;
  obj->prev = obj->next = nullptr;
}

DynCubeObj* World_GetDrawList(World* world, i32 list) { return *DrawListHead(world, list, "World_GetDrawList"); }

void World_SetMaterial(World* world, i32 index, void* material) {
  if (index < 0 || index >= kWorldMaterials) Sys_Fatal("World_SetMaterial: material index %d out of range", index);
  world->materials[index] = material;
}

// Unlike World_SetMaterial, a bad index is not fatal here.
void* World_GetMaterial(const World* world, i32 index) {
  return index >= 0 && index < kWorldMaterials ? world->materials[index] : nullptr;
}

DynCube* World_GetTreeRoot(World* world, i32 tree) {
  if (tree < 0 || tree >= kWorldTrees) Sys_Fatal("Invalid dyncubetree");
  return world->roots[tree];
}
