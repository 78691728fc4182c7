// TerrainLightMap: a level object that lays a square light-map texture over the terrain from
// above. It snaps a box of a power-of-two size to the grid, files it in the cube trees, finds
// its texture in the terrain's light-map bank or loads it from its own ".lmp" file, and enters
// itself in the table of terrain light maps that the terrain drawing reads. Where the terrain
// under the box reaches above or below it, stacked copies of the box cover the whole height.
// While the render walk is inside a box, the box's table index is on the active stack; the
// terrain uses the top.
//
// The whole mechanism runs only while the terrain light-map setting is on.
//
// A ".lmp" file holds texture size x texture size palette indices; a shorter file is warned
// about (naming it) and counts as missing.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "world/dyncubeobj.h"
#include "world/world.h"

constexpr u32 kTerrainLightMapTableMax = 2047;
constexpr u32 kTerrainLightMapStackMax = 64;
constexpr u32 kTerrainLightMapNone = 0xffff;  // the walk's "no light map"
constexpr u32 kTerrainLightMapSeed = 420550929;
constexpr i32 kTerrainLightMapDefaultLevel = 10;
constexpr i32 kTerrainLightMapDefaultSize = 64;
constexpr u32 kTerrainLightMapSamples = 32;

// The table entry the terrain drawing reads.
struct TerrainLightMapEntry {
  i32 shift;          // 23 - level
  f32 scale;          // 1 / 2^(23 - level)
  f32 texelFactor;    // (256 / texture size) x 0.5
  f64 originX, originY;  // the box's lower corner
  const TextureRecord* texture;
};

struct TerrainLightMapObj {
  DynCubeObj base;
  World* world;
  Vec3d position;
  Vec3d boxMin, boxMax;
  i32 level;
  i32 texelShift;
  u8 editor[11];  // editor controls, read by nothing
  u8 registered;
  u8 copy;
  u8 applied;
  u8 stored;  // parameter 12, stored only
  i32 textureSize;
  i32 tableIndex;
  i32 lightMapNumber;  // -1: none
  i32 pushed;
  const TextureRecord* texture;
  QTask* copies;  // plain task holding the stacked copies
  TerrainLightMapObj* main;  // copies: the object whose table entry they share
  TextureRecord fileTexture;  // made from the object's ".lmp"
  u8 ownsTexture;
};

void TerrainLightMap_Init();
void TerrainLightMap_Shutdown();
u16 TerrainLightMap_GetTypeId();

void TerrainLightMap_OnCreate(QTask* task, void* param);
void TerrainLightMap_OnDelete(QTask* task, void* param);
void TerrainLightMap_OnEnter(QTask* task, void* param);
void TerrainLightMap_OnLeave(QTask* task, void* param);
void TerrainLightMap_Load(QTask* task, void* param);

// The table index the object's light map has (a copy: its main object's).
i32 TerrainLightMap_TableIndexOf(const TerrainLightMapObj* obj);

// The light-map table.
u32 TerrainLightMap_GetCount();
const TerrainLightMapEntry* TerrainLightMap_GetEntry(u32 index);  // null past the count
TerrainLightMapObj* TerrainLightMap_GetOwner(u32 index);

// The active stack of the render walk. A push onto a full stack is ignored and answers false.
void TerrainLightMap_ClearActive();
bool TerrainLightMap_PushActive(u32 index);
void TerrainLightMap_PopActive();
u32 TerrainLightMap_GetActiveTop();  // kTerrainLightMapNone when empty
u32 TerrainLightMap_GetActiveCount();

// Box placement shared with the texture modifiers and height maps: the lower corner on one axis
// of the box of half size 2^30 >> level around c, aligned to twice the half size in tree space.
f64 TerrainBox_AlignMin(f64 c, i32 level, i32 origin);
f64 TerrainBox_HalfSize(i32 level);
// Places the box around *position (which becomes its centre) and files it in the trees as a
// box of category 4 the first time (*registered then becomes 1), moving it afterwards.
void TerrainBox_Place(World* world, DynCubeObj* obj, i32 level, Vec3d* position, Vec3d* min, Vec3d* max,
                      u8* registered);
// Height of the first terrain surface below fromZ + 2^28 at (x, y); false when there is none.
bool TerrainBox_GroundHeight(World* world, f64 x, f64 y, f64 fromZ, f64* out);
// A new object of `type` under the owner's copies task, which is made on first use.
QTask* TerrainBox_NewCopy(QTask* owner, QTask** copies, u16 type);
// Calls add(ctx, centre z) for each box of half size s stacked below the box at centreZ while
// lo lies below it, then above while hi lies above it.
void TerrainBox_StackCopies(f64 centreZ, f64 s, f64 lo, f64 hi, void (*add)(void* ctx, f64 z), void* ctx);
// A level outside 0 .. maxLevel is warned about (naming `what`) and clamped.
i32 TerrainBox_CheckLevel(const char* what, i32 level, i32 maxLevel);
// log2(size) - 1 for the sizes 8 .. 256; any other size is the fatal error "Illegal shift size".
i32 TerrainBox_SizeShift(i32 size);

// "%s%slightmap/%s%d.lmp" from the drive, folder and base name of `base` (a path without
// extension) and the number.
void TerrainLightMap_FileName(char* out, u32 outSize, const char* base, i32 number);
// Loads a ".lmp" of size x size texels into `out`; false when the file is missing or short.
bool TerrainLightMap_LoadFile(const char* path, i32 size, PaletteRecord* palette, TextureRecord* out);
