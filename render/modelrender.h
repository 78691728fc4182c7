// The Direct3D render mode's model resources and the drawing of rigid and light-mapped meshes.
//
// Resources: "LoadModel" queues each rigid (32-byte vertices) or light-mapped (40-byte) mesh in
// a conversion batch of its kind; "InitModels" turns every batch into one static vertex buffer
// (at most 1000 meshes and 65535 vertices each, no mesh split between two), which the meshes'
// vertex-buffer bindings name; "DeinitModels" releases the buffers. After a lost device the
// buffers are made again from the file images. Eight render-state entries (one texture, two
// opaque blend and four lighting entries) set the device for model drawing.
//
// Drawing: an object's detail level is drawn part by part, opaque parts at once from the shared
// buffer, transparent parts through the frame's SortRender list (back to front, after the world).
// A first-person model (normal-view flag 0) is drawn at level 0 in the near depth range with the
// first-person field of view. Per part the device's linear fog is fitted to the engine's
// exponential fog over the model's sphere.
#pragma once
#include "core/math.h"
#include "core/memory.h"
#include "core/types.h"
#include "platform/display/d3dmodel.h"

struct Mesh;
struct MeshRenderPart;
struct ModelInstance;
struct ObjectLightmap;
struct RigidDynCubeObj;

constexpr u32 kModelBatchMeshes = 1000;
constexpr u32 kModelBatchVertices = 65535;
constexpr u32 kModelVertexBufferRecords = 200;
enum : u32 { ModelBatch_Rigid = 0, ModelBatch_LightMapped = 1, ModelBatch_Unused = 2, kModelBatchKinds = 3 };

struct ModelVertexBuffer {
  D3DModelBuffer* buffer;
  u32 stride;       // 32 or 40
  u32 vertexCount;  // what the buffer was made for
  List bindings;    // MeshVertexBinding::node of the meshes it holds, in buffer order
};

void ModelRender_InitD3D();
void ModelRender_ShutdownD3D();

// The four model methods of the Direct3D mode.
u32 ModelRender_LoadModel(void* modelMethodArgs);
u32 ModelRender_UnloadModel(void* modelMethodArgs);
u32 ModelRender_InitModels(void* unused);
u32 ModelRender_DeinitModels(void* unused);
void ModelRender_FlushBatch(u32 kind);
void ModelRender_RestoreBuffers();
// The device's release and creation (a mode left, as around a warning's message box, and set
// again): the static buffers' device objects go with the old device, and the new one gets
// them made again from the meshes' vertices, so that nothing draws through a freed device.
void ModelRender_OnDeviceReleased();
void ModelRender_OnDeviceCreated();
u32 ModelRender_GetBatchCount(u32 kind);
u32 ModelRender_GetBufferCount();
const ModelVertexBuffer* ModelRender_GetBuffer(u32 index);

// "ExcludeObject" (ExcludeObjectArgs*), with the view slopes of View_GetSlopes.
u32 ModelRender_ExcludeObject(void* args);

// "DrawRigidMesh" (ObjectDrawRecord*) and its two SortRender callbacks.
u32 ModelRender_DrawRigidMesh(void* record);
void ModelRender_DrawRigidPartDeferred(void* record);
void ModelRender_DrawLightmappedPartDeferred(void* record);

// Fog start and end for a sphere (world centre, radius) under the objects' fog density.
void ModelRender_FitFog(const Vec3d& centre, f32 radius);
// The fog range and the device values it leads to, for tests: start and end in device units.
void ModelRender_FogRange(const Vec3d& centre, f32 radius, f32* start, f32* end);
void ModelRender_FogForObject(const RigidDynCubeObj* object, const Mesh* mesh);
// Rewrites a light-mapped mesh's vertices from its image with its light-map coordinates scaled
// for the map's textures (unscaled without a map) unless its binding is current.
void ModelRender_RefreshLightmapUVs(Mesh* mesh, const ObjectLightmap* map);
// The light-map code calls it when it gives a mesh new light maps.
void ModelRender_InvalidateLightmapUVs(Mesh* mesh);

// The render-state entries, in the Direct3D mode's sets.
struct ModelStateEntries {
  u32 singleTexture, twoStageLightmap;
  u32 opaque, opaqueLightmapped;
  u32 lit, unlitLightmapped, litAlphaTested, unlitAlphaTested;
};
const ModelStateEntries& ModelRender_GetStateEntries();
