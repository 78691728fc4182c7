// PolyListDynCubeObj: a world object that owns only a pose and a pointer to its creator's array
// of textured, coloured triangles (blob shadows, bullet holes and trails, glass shards). The
// creator fills and changes the triangles and the count at will.
//
// Drawing: the draw event files one SortRender entry keyed by the object's view depth, so the
// list is drawn blended after the opaque scene, farthest first. The entry runs the primitive
// "PolyListDynCubeObjPrimitive", which only the Direct3D mode binds: the triangles go into the
// mode's lit vertex buffer, one draw per run of consecutive triangles with the same texture
// (at most 63 a draw), in the vertex colours, optionally scaled by the directional lights.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "platform/display/viewport.h"
#include "world/dyncubeobj.h"

struct TextureRecord;
struct World;

// Blending: additive wins over darkening; neither is alpha blending.
constexpr u32 kPolyListAdditive = 0x08;
constexpr u32 kPolyListDarkening = 0x10;
constexpr u32 kPolyListBatchTriangles = 63;
constexpr u32 kPolyListReservedVertices = 192;  // per batch, of the lit vertex buffer
constexpr f32 kPolyListFogRadius = 4096.0f;

// One triangle, filled and owned by the creator.
struct PolyListPolygon {
  f32* vertices[3];  // corners in the object's frame, world units
  f32* colours[3];   // red, green, blue 0 to 1; may be shared
  f32 uv[3][2];
  f32 alpha[3];      // count only for untextured triangles
  f32 creator[3];    // for the creator's own use
  TextureRecord* texture;  // null: untextured
  u32 word;
};

struct PolyListDynCubeObj {
  DynCubeObj dyn;
  World* world;
  PolyListPolygon* polygons;  // never copied or freed by the object
  Mat3 orientation;
  u32 tag;
  i32 count;  // polygons drawn from the start of the array
  u32 flags;
  u32 lit;
  u32 inDrawList;  // in extra draw list 0 of the world
  u32 words[2];
  QTaskHandle parent;  // weak; null without a parent
};

// The primitive: the object in the payload word.
struct PolyListPrimitive {
  PrimitiveRecord header;  // method "PolyListDynCubeObjPrimitive"
  PolyListDynCubeObj* object;
};

void PolyListDynCubeObj_Init();
void PolyListDynCubeObj_Shutdown();
u16 PolyListDynCubeObj_GetTypeId();
i32 PolyListDynCubeObj_GetPrimitive();
PolyListDynCubeObj* PolyListDynCubeObj_Create(World* world, QTask* parent, const Vec3d* position,
                                              const Mat3* orientation, PolyListPolygon* polygons, i32 count,
                                              u32 flags, u32 addToDrawList, u32 lit, u32 wordA, u32 wordB);
void PolyListDynCubeObj_SetPosition(PolyListDynCubeObj* object, const Vec3d* position);
void PolyListDynCubeObj_SetTag(PolyListDynCubeObj* object, u32 tag);

// QTaskEvent_Draw: files the SortRender entry (drawn at once while no sorted list is open).
void PolyListDynCubeObj_OnDraw(QTask* object, void* unused);
void PolyListDynCubeObj_OnDelete(QTask* object, void* unused);
// The SortRender callback: data holds the object pointer.
void PolyListDynCubeObj_RunSorted(void* data);
// The Direct3D mode's primitive (PolyListPrimitive*).
u32 PolyListDynCubeObj_DrawD3D(void* record);

// The light colour that scales the vertex colours and the ambient added to them: white and
// black when unlit; lit: half the sum of the directional lights whose second flag byte is set,
// held so that light + ambient stays within 1 per channel.
void PolyList_LightColour(u32 lit, Vec3f* light, Vec3f* ambient);
// The device colour 0xAARRGGBB of one corner, each channel truncated and held to 0..255.
u32 PolyList_VertexColour(const f32 colour[3], f32 alpha, const Vec3f& light, const Vec3f& ambient);
