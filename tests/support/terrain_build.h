// Whole terrains built from a description: a height field of a base height and smooth hills, a
// material at every point, the materials' textures and the sun. Makes the terrain files that a
// mission loads from "terrain/terrain" (texture set, light-map bank, mask bank, the collision
// octree whose nodes also carry the cells that the renderer draws, the terrain script). The
// content tool builds the demo's terrain with it and the tests their terrains.
//
// Every leaf cell lies in the layer of 8-metre cubes above the world's zero height, 0 to 10.5
// metres, or, where its surface dips below zero, in the layer below it, -8 to 2.5 metres; the
// trees hold no terrain below their own zero, so the surface goes below the world's zero only
// as far as the level's integer origin lifts the world's zero above the trees' (`originZ`).
// Each column of cells lies in one layer and every node above the leaves holds the whole
// surface over its square at its own detail, down to 2-kilometre ones, so nothing is drawn
// twice.
//
// Light maps and masks lie in the aligned boxes of one level that the terrain touches, in the
// order lowest y first, then lowest x: light-map block k belongs to box k; the masks are made
// for each material after the first, one for each box it appears in, in material order and then
// box order (the bank entries that the level's texture modifiers name).
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"
#include "tests/support/texture_files.h"

constexpr f64 kTerrainBuildMaxHeight = 10.5;  // metres

struct TerrainBuildHill {
  f64 x, y, radius, height;  // metres; a cosine bump of that height at the centre
};

struct TerrainBuildMaterial {
  u32 texture;                // index in the texture set
  f64 nearRepeat, farRepeat;  // metres per texture repeat of the near and far layers
  u32 game;                   // the world material reported as ground material
};

struct TerrainBuildDesc {
  i64 cellsX = 1, cellsY = 1;    // 8-metre leaf cells
  i64 cornerX = 0, cornerY = 0;  // world units of the low corner, multiples of 32768
  f64 base = 1;                  // metres
  // The trees' height of the world's zero in world units: the z of the integer origin that the
  // level's Origo sets; a multiple of 32768 from 0 to 2^28.
  i64 originZ = 0;
  std::vector<TerrainBuildHill> hills;
  std::vector<TextureImage> textures;
  std::vector<TerrainBuildMaterial> materials;  // at least one; material 0 lies everywhere else
  std::function<u32(f64 x, f64 y)> material;    // at a world position; null: material 0
  f64 sun[3] = {0, 0, 1};  // toward the sun, unit length, above the horizon
  f64 ambient = 96;        // light-map floor, 0 to 255
  i32 boxLevel = 11;       // 256-metre boxes
  u32 lightMapSize = 256;  // texels per side
  u32 maskSize = 256;
};

// A cell of the octree: where its bytes start in the leaf data, its cube's depth (16: a leaf)
// and centre (tree space).
struct TerrainBuildCell {
  u32 offset;
  i32 depth;
  std::array<i64, 3> centre;
};

struct TerrainBuildFiles {
  std::string error;  // empty when built
  Bytes tex, lmp, bit, cmd, ctr;
  std::string qsc;
  std::vector<std::array<f64, 2>> boxes;  // lower corners, world units
  u32 nodes = 0, cells = 0;
  std::vector<TerrainBuildCell> cellList;  // in leaf-data order
};

// Height in world units at a world position (the world's z, not the trees').
f64 TerrainBuild_Height(const TerrainBuildDesc& desc, f64 x, f64 y);
TerrainBuildFiles TerrainBuild_Make(const TerrainBuildDesc& desc);
// Writes base + ".tex", ".lmp", ".bit", ".cmd", ".ctr" and ".qsc", each beside its name and
// renamed over it; the first file that could not be written, empty when all were.
std::string TerrainBuild_Write(const TerrainBuildFiles& files, const std::string& base);
