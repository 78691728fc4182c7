// The props and scenes drawn by the picture tests, the steady-frame test and the draw-path
// benchmark: boxes, walls, a ground, see-through and glowing panes, a light-mapped wall and a
// held box, in metres of 4096 world units, seen from a camera at the origin looking along +z
// with y pointing down (the ground lies 1.6 m below the eye).
#pragma once
#include <string>

#include "tests/support/scene_gl.h"

constexpr f32 kSceneMetre = 4096.0f;

enum class SceneKind {
  Opaque,       // textured boxes on a ground, one turned, one untextured
  Transparent,  // before a wall: an alpha-tested grille, a blended pane, an additive glow
  LightMapped,  // a light-mapped wall with its map beside one without
  FirstPerson,  // a held box behind a wall, and the same box as a world object
  Fog,          // walls going away into the fog
  Yard,         // all of it at once, as a level would show it
};

// Adds the models and textures of the scene, loads the pack, places the objects and sets the
// camera, light, ambient and fog. Empty on success, else what failed.
std::string SceneProps_Build(Scene& scene, SceneKind kind);

// `count` small crates (the model "smallcrate") in a wall of rows and columns filling the view
// between 25 and 35 m away, lit, textured and fogged, and nothing else.
std::string SceneProps_BuildField(Scene& scene, u32 count);
// What the field is made of, for drawing the same triangles without the engine: the crate's
// mesh and texture and the place of crate i.
MeshDesc SceneProps_SmallCrateMesh();
SceneTexture SceneProps_CrateTexture();
void SceneProps_FieldPose(u32 i, Vec3d* position, Mat3* orientation);
// The yard's camera on its round: frame n of a slow circle (the same place every 360 frames).
void SceneProps_YardCamera(Scene& scene, u32 frame);
