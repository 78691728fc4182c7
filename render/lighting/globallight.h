// GlobalLight: the level object that sets the ambient light and fog. It holds five lighting
// categories (0 the terrain, 1 to 4 objects), each with an ambient colour, a fog colour and a
// fog density, besides a sky colour for the water and two further global colours. Its
// GlobalLightKeyframe children give the values at keyframe times; the light takes the keyframe
// at its current time or interpolates between the two around it and hands the values to the
// terrain, the renderer's lighting tables and the water. The last one created is the current one.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "platform/assets2d/texture.h"

struct World;

constexpr u32 kGlobalLightCategories = 5;
constexpr f32 kGlobalLightDensityScale = 0.0005f;

struct GlobalLightBlock {
  Vec3f ambient;
  Vec3f fogColour;
  f32 fogDensity;  // level-file units
  Vec3f scale[3];  // initialised only
};

struct GlobalLight {
  QTask task;
  World* world;
  Vec3f sky;
  Vec3f colour2;
  Vec3f colour3;
  f32 spare;  // stored, not read
  GlobalLightBlock blocks[kGlobalLightCategories];
  f32 earliest;
  f32 latest;
  f32 currentTime;
  TextureParams textureParams;  // first colour, second colour, factor
  u8 resetButton;
  u8 applyButton;
};

struct GlobalLightKeyBlock {
  Vec3f ambient;
  Vec3f fogColour;
  f32 fogDensity;
  Vec3f scale[3];  // never set
  i32 link;        // the category whose values this one copies; outside 0..4: none
};

struct GlobalLightKeyframe {
  QTask task;
  Vec3f sky;
  Vec3f colour2;
  Vec3f colour3;
  f32 time;
  f32 keyframeTime;
  GlobalLightKeyBlock blocks[kGlobalLightCategories];
  u8 linkPreset;
};

void GlobalLight_Init();
void GlobalLight_Shutdown();
u16 GlobalLight_GetTypeId();
u16 GlobalLightKeyframe_GetTypeId();
GlobalLight* GlobalLight_GetCurrent();
// Applies the current light at a time it is not already at.
void GlobalLight_SetTime(f32 time);
void GlobalLight_Apply(GlobalLight* light);
