// The Direct3D mode's model resources: conversion batches, static vertex buffers, their
// restore after a lost device, the render-state entries and the view-volume test.
#include "render/modelrender.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/kxff.h"
#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/display/sortrender.h"
#include "render/bonerender.h"
#include "render/lights.h"
#include "render/qcube.h"
#include "render/rigidrender.h"
#include "world/spline/splineobjsegment.h"
#include "render/modelrender_internal.h"
#include "render/objectdraw.h"
#include "render/objectlightmap.h"
#include "world/models/mesh.h"

// Its address also serves as a mark: a mesh whose links.renderData points here has been taken in
// by ModelRender_LoadModel.
ModelRenderState g_modelRender;

namespace {

// Every format but the light-mapped one maps to the rigid batch. Bone meshes never get this far,
// since ModelRender_LoadModel returns before queueing them.
u32 KindOf(u32 format) { return format == MeshFormat_LightMapped ? ModelBatch_LightMapped : ModelBatch_Rigid; }
u32 StrideOf(u32 kind) { return kind == ModelBatch_LightMapped ? kMeshLightMappedVertexSize : kMeshRigidVertexSize; }

// The list node is embedded in the binding, so stepping back by its offset gives the binding. The
// node must belong to a MeshVertexBinding.
MeshVertexBinding* BindingOf(ListNode* node) {
  return reinterpret_cast<MeshVertexBinding*>(reinterpret_cast<u8*>(node) - offsetof(MeshVertexBinding, node));
}

void CopyVertices(u8* buffer, const MeshVertexBinding& b, u32 stride) {
  std::memcpy(buffer + size_t(b.firstVertex) * stride, b.vertices, size_t(b.vertexCount) * stride);
}

// Collects meshes so that many share one vertex buffer. The mesh only gets its place there when
// the batch is flushed.
void Queue(Mesh* mesh) {
  ModelBatch& batch = g_modelRender.batches[KindOf(Mesh_GetFormat(mesh))];
  const u32 kind = u32(&batch - g_modelRender.batches);
  // Flushed before adding, so the total stays within the limit and firstVertex can be held in 16
  // bits. A batch 10 vertices short of the limit is flushed when a mesh of 20 arrives, and that
  // mesh starts the next one.
  if (batch.vertexTotal + mesh->render.vertexCount > kModelBatchVertices) ModelRender_FlushBatch(kind);
  batch.meshes[batch.count++] = mesh;
  batch.vertexTotal += mesh->render.vertexCount;
  // Flushed right after the last place is taken, so there is always room for the next mesh.
  if (batch.count == kModelBatchMeshes) ModelRender_FlushBatch(kind);
}

// Finds the mesh only while it waits in a batch; once flushed, it is reached through its binding
// instead.
void Unqueue(const Mesh* mesh) {
  for (ModelBatch& batch : g_modelRender.batches)
    for (u32 i = 0; i < batch.count; ++i)
      if (batch.meshes[i] == mesh) {
        // The total later sizes the buffer, so it has to follow the meshes that remain.
        batch.vertexTotal -= mesh->render.vertexCount;
        std::memmove(&batch.meshes[i], &batch.meshes[i + 1], sizeof(Mesh*) * (batch.count - i - 1));
        --batch.count;
        return;
      }
}

[[noreturn]] void Unsupported() { Sys_Fatal("Mesh format not supported"); }

// Packs as 0xRRGGBB: (1, 0.5, 0) gives 255, 128 and 0, so 0xFF8000. The clamp comes before the
// cast because converting a negative float to an unsigned integer is undefined.
u32 PackColour(const Vec3f& c) {
  auto channel = [](f32 v) {
    const f32 x = std::round(v * 255.0f);
    return u32(x < 0.0f ? 0.0f : x > 255.0f ? 255.0f : x);
  };
  return channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
}

const HostGpuCombineStage kStageDisabled = {HostGpuCombineOp::Disable, HostGpuStageArg::Texture,
                                            HostGpuStageArg::Current,  HostGpuCombineOp::Disable,
                                            HostGpuStageArg::Texture,  HostGpuStageArg::Current,
                                            0,                         false,
                                            HostGpuMipFilter::None,    false};

// Colour is the texture times the vertex's diffuse colour; alpha comes from the texture alone.
void SingleTexture(void*) {
  D3DModel_SetStage(0, {HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse,
                        HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Current, 0, true,
                        HostGpuMipFilter::Point, true});
  // Without this, the second stage set by TwoStageLightmap would still multiply in its texture.
  D3DModel_SetStage(1, kStageDisabled);
}

// The first stage passes the texture colour on without the diffuse colour, and the second
// multiplies it by its own texture. Alpha stays that of the first texture, because the second
// stage selects the current value.
void TwoStageLightmap(void*) {
  D3DModel_SetStage(0, {HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse,
                        HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Current, 0, true,
                        HostGpuMipFilter::Point, true});
  D3DModel_SetStage(1, {HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Current,
                        HostGpuCombineOp::SelectArg2, HostGpuStageArg::Texture, HostGpuStageArg::Current, 1, true,
                        HostGpuMipFilter::None, false});
}

void Opaque(void*) { D3DModel_SetBlend(false, HostGpuBlend::One, HostGpuBlend::Zero); }

// What every lighting entry sets; lit entries add the lights, the material and the ambient.
void CommonStates(bool lit, bool alphaTested) {
  const D3DDriverState* s = D3D_GetState();
  const LightingTables* t = Lighting_GetTables();
  if (lit) {
    const u32 n = Light_GetDirectionalCount();
    for (u32 i = 0; i < n && i < kHostGpuModelLights; ++i) {
      const DirectionalLight* l = Light_GetDirectional(i);
      // The device gets a scaled copy; the pool record keeps the unscaled colour that other
      // readers use.
      const Vec3f colour{l->colour.x * s->depthScale, l->colour.y * s->depthScale, l->colour.z * s->depthScale};
      D3DModel_SetDirectionalLight(i, colour, Vec3f{-l->direction.x, -l->direction.y, -l->direction.z});
      D3DModel_EnableLight(i, true);
    }
    // Lights of records that went away since do not stay on.
    for (u32 i = n; i < kLightDirectionalCount; ++i) D3DModel_EnableLight(i, false);
    // A white material leaves the light and ambient colours unchanged.
    const f32 white[4] = {1, 1, 1, 0};
    D3DModel_SetMaterial(white, white);
  }
  D3DModel_SetFogColour(PackColour(t->fogColour[kLightingObjects]));
  D3DModel_SetFogDensity(t->fogDensity[kLightingObjects]);
  D3DModel_SetFogEnable(Render_GetFogEnabled() != 0);
  D3DModel_SetDepthBias(3);
  if (lit) D3DModel_SetAmbient(PackColour(t->ambient[kLightingObjects]));
  D3DModel_SetCullMode(HostGpuCull::CounterClockwise);
  D3DModel_SetLighting(lit);
  D3DModel_SetDithering(true);
  D3DModel_SetAlphaTest(alphaTested, 1);
  D3DModel_SetZEnable(s->zEnable);
  // Alpha-tested meshes do not write depth, so they do not hide what is drawn behind them later.
  D3DModel_SetDepthWrite(!alphaTested);
}

void Lit(void*) { CommonStates(true, false); }
void UnlitLightmapped(void*) { CommonStates(false, false); }
void LitAlphaTested(void*) { CommonStates(true, true); }
void UnlitAlphaTested(void*) { CommonStates(false, true); }

// Emptying each binding list before the buffer goes leaves no mesh pointing at a released record.
// With a null buffer, ModelRender_RefreshLightmapUVs returns at once.
void ReleaseBuffers() {
  for (u32 i = 0; i < g_modelRender.bufferCount; ++i) {
    ModelVertexBuffer& r = g_modelRender.buffers[i];
    // Meshes still loaded lose their place: they are not drawn until converted again.
    while (!List_IsEmpty(&r.bindings)) {
      MeshVertexBinding* b = BindingOf(List_Last(&r.bindings));
      List_Remove(&b->node);
      b->buffer = nullptr;
      b->current = 0;
    }
    D3DModel_ReleaseBuffer(r.buffer);
    r.buffer = nullptr;
  }
  g_modelRender.bufferCount = 0;
}

}  // namespace

void ModelRender_InitD3D() {
  const i32 mode = D3D_GetRenderMode();
  g_modelRender.batches[0].count = g_modelRender.batches[1].count = g_modelRender.batches[2].count = 0;
  for (ModelBatch& b : g_modelRender.batches) b.vertexTotal = 0;
  g_modelRender.bufferCount = 0;
  // Nothing is installed without a render mode, and the installed flag stays as it is, so
  // ModelRender_ShutdownD3D has nothing to undo.
  if (mode == kRenderModeNone) return;
  RenderMode_SetMethod(mode, ObjectDraw_GetDrawRigidMeshMethod(), ModelRender_DrawRigidMesh);
  RenderMode_SetMethod(mode, ObjectDraw_GetExcludeObjectMethod(), ModelRender_ExcludeObject);
  BoneModelRender_InitD3D();
  RenderMode_SetMethod(mode, Models_GetLoadModelMethod(), ModelRender_LoadModel);
  RenderMode_SetMethod(mode, Models_GetUnloadModelMethod(), ModelRender_UnloadModel);
  RenderMode_SetMethod(mode, Models_GetInitModelsMethod(), ModelRender_InitModels);
  RenderMode_SetMethod(mode, Models_GetDeinitModelsMethod(), ModelRender_DeinitModels);
  D3DDriverState* s = D3D_GetState();
  // The indices returned here are what drawing code selects states by and what shutdown removes.
  // Both opaque entries share one function but have separate indices.
  ModelStateEntries& e = g_modelRender.entries;
  e.singleTexture = RenderStateSet_Add(s->textureStageSet, SingleTexture);
  e.twoStageLightmap = RenderStateSet_Add(s->textureStageSet, TwoStageLightmap);
  e.opaque = RenderStateSet_Add(s->blendSet, Opaque);
  e.opaqueLightmapped = RenderStateSet_Add(s->blendSet, Opaque);
  e.lit = RenderStateSet_Add(s->lightingFogSet, Lit);
  e.unlitLightmapped = RenderStateSet_Add(s->lightingFogSet, UnlitLightmapped);
  e.litAlphaTested = RenderStateSet_Add(s->lightingFogSet, LitAlphaTested);
  e.unlitAlphaTested = RenderStateSet_Add(s->lightingFogSet, UnlitAlphaTested);
  // Spline segments answer for their bent mesh, not the rigid handler they inherit.
  if (QCubeEvent_NearestDepth() != 255 && SplineObjSegment_GetTypeId() != kQTaskTypeUndefined)
    QTaskType_SetHandler(SplineObjSegment_GetTypeId(), QCubeEvent_NearestDepth(), SplineObjSegment_NearestDepth);
  D3D_AddRestoreCallback(ModelRender_RestoreBuffers);
  D3D_AddReleaseCallback(ModelRender_OnDeviceReleased);
  D3D_AddCreateCallback(ModelRender_OnDeviceCreated);
  g_modelRender.installed = true;
}

// Buffers go first, while their records are still counted; the entries are then removed in the
// reverse of the order they were added.
void ModelRender_ShutdownD3D() {
  if (!g_modelRender.installed) return;
  ReleaseBuffers();
  D3DDriverState* s = D3D_GetState();
  const ModelStateEntries& e = g_modelRender.entries;
  D3D_RemoveRestoreCallback(ModelRender_RestoreBuffers);
  D3D_RemoveReleaseCallback(ModelRender_OnDeviceReleased);
  D3D_RemoveCreateCallback(ModelRender_OnDeviceCreated);
  // The test on this one set stands for all three.
  if (s->lightingFogSet) {
    for (u32 i : {e.unlitAlphaTested, e.litAlphaTested, e.unlitLightmapped, e.lit})
      RenderStateSet_Remove(s->lightingFogSet, i);
    RenderStateSet_Remove(s->blendSet, e.opaqueLightmapped);
    RenderStateSet_Remove(s->blendSet, e.opaque);
    RenderStateSet_Remove(s->textureStageSet, e.twoStageLightmap);
    RenderStateSet_Remove(s->textureStageSet, e.singleTexture);
  }
  const i32 mode = D3D_GetRenderMode();
  if (mode != kRenderModeNone)
    for (i32 method : {ObjectDraw_GetDrawRigidMeshMethod(), ObjectDraw_GetExcludeObjectMethod(),
                       Models_GetLoadModelMethod(), Models_GetUnloadModelMethod(), Models_GetInitModelsMethod(),
                       Models_GetDeinitModelsMethod()})
      if (method != kRenderMethodNone) RenderMode_SetMethod(mode, method, nullptr);
  g_modelRender.installed = false;
  g_modelRender.entries = ModelStateEntries{};
}

const ModelStateEntries& ModelRender_GetStateEntries() { return g_modelRender.entries; }

// Checks the mesh and queues it; the vertex buffer comes later, when the batch fills up or
// ModelRender_InitModels flushes it. Formats other than the three listed, or a nonzero reserved
// header word, are fatal.
u32 ModelRender_LoadModel(void* argument) {
  auto* args = static_cast<ModelMethodArgs*>(argument);
  Mesh* mesh = args->record;
  const u32 format = Mesh_GetFormat(mesh);
  if (format != MeshFormat_Rigid && format != MeshFormat_Bone && format != MeshFormat_LightMapped) Unsupported();
  if (Chunk_ReadU32(mesh->mesh + MeshHeader_Reserved) != 0) Unsupported();
  mesh->links.cmsh = Mesh_FindPayload(mesh, kMeshChunkCMSH);
  // A mesh without render data is loaded but never drawn.
  if (!mesh->render.vertices) return 0;
  // Marked before the returns below, so that ModelRender_UnloadModel also clears the binding of a
  // mesh that was not queued.
  mesh->links.renderData = &g_modelRender;
  MeshVertexBinding& b = mesh->links.binding;
  b = MeshVertexBinding{};
  // Such meshes keep an empty binding, with no place in a buffer of this module.
  if (format == MeshFormat_Bone || mesh->render.vertexCount == 0) return 0;
  Queue(mesh);
  return 0;
}

u32 ModelRender_UnloadModel(void* argument) {
  auto* args = static_cast<ModelMethodArgs*>(argument);
  Mesh* mesh = args->record;
  const u32 format = Mesh_GetFormat(mesh);
  if (format != MeshFormat_Rigid && format != MeshFormat_Bone && format != MeshFormat_LightMapped) Unsupported();
  // A mesh loaded without render data was never marked and has nothing to release.
  if (mesh->links.renderData != &g_modelRender) return 0;
  // Out of its buffer's list and any batch, so that neither a restore nor a flush reaches it.
  Unqueue(mesh);
  // The node may be in no list, as for a bone mesh or one still queued, so List_Remove has to
  // accept a freshly reset node.
  List_Remove(&mesh->links.binding.node);
  mesh->links.binding = MeshVertexBinding{};
  mesh->links.renderData = nullptr;
  return 0;
}

// Puts the whole batch into one new buffer, end to end. Meshes of 100, 50 and 30 vertices get
// first vertices 0, 100 and 150 in a buffer of 180. An empty batch uses no record, and a full
// record table is fatal.
void ModelRender_FlushBatch(u32 kind) {
  ModelBatch& batch = g_modelRender.batches[kind];
  if (batch.count == 0) return;
  if (g_modelRender.bufferCount >= kModelVertexBufferRecords)
    Sys_Fatal("ModelRender: the vertex-buffer table is full (%u buffers)", kModelVertexBufferRecords);
  const u32 stride = StrideOf(kind);
  D3DModelBuffer* buffer = D3DModel_CreateBuffer(stride, batch.vertexTotal ? batch.vertexTotal : 1);
  // If no buffer could be created, the batch is still emptied below and its meshes keep a null
  // buffer.
  if (buffer) {
    ModelVertexBuffer& r = g_modelRender.buffers[g_modelRender.bufferCount++];
    r.buffer = buffer;
    r.stride = stride;
    r.vertexCount = batch.vertexTotal;
    List_Init(&r.bindings);
    u8* data = D3DModel_LockBuffer(buffer);
    u32 v = 0;
    for (u32 i = 0; i < batch.count; ++i) {
      Mesh* mesh = batch.meshes[i];
      MeshVertexBinding& b = mesh->links.binding;
      b.firstVertex = u16(v);
      b.vertexCount = u16(mesh->render.vertexCount);
      // Points at the record, not at the device buffer, so it stays valid when a restore replaces
      // the device buffer. The records must therefore not move while meshes are bound.
      b.buffer = &r;
      // Says that no refresh is due. Light-map coordinates stay as in the file until
      // ModelRender_InvalidateLightmapUVs or a restore clears this.
      b.current = 1;
      // The mesh's own vertices are the source for every later restore and refresh, so they must
      // outlive the binding.
      b.vertices = mesh->render.vertices;
      if (data) CopyVertices(data, b, stride);
      List_AddTail(&r.bindings, &b.node);
      v += mesh->render.vertexCount;
    }
    if (data) D3DModel_UnlockBuffer(buffer);
  }
  batch.count = 0;
  batch.vertexTotal = 0;
}

// To be called after the last mesh is loaded: partly filled batches get their buffers only here.
u32 ModelRender_InitModels(void*) {
  ObjectDraw_ResetWarnings();
  for (u32 kind = 0; kind < kModelBatchKinds; ++kind) ModelRender_FlushBatch(kind);
  return 0;
}

u32 ModelRender_DeinitModels(void*) {
  ReleaseBuffers();
  return 0;
}

// Rebuilds each device buffer at its old size and copies every bound mesh back to its old place,
// so the bindings need no change. It serves both a restore and a newly created device; in the
// second case the old buffer is already null.
void ModelRender_RestoreBuffers() {
  for (u32 i = 0; i < g_modelRender.bufferCount; ++i) {
    ModelVertexBuffer& r = g_modelRender.buffers[i];
    D3DModel_ReleaseBuffer(r.buffer);
    r.buffer = D3DModel_CreateBuffer(r.stride, r.vertexCount ? r.vertexCount : 1);
    // The list ends in a node whose next is null and which is no binding, so an empty list runs no
    // pass.
    for (ListNode* n = List_First(&r.bindings); n->next; n = n->next) {
      MeshVertexBinding* b = BindingOf(n);
      u8* data = D3DModel_LockBuffer(r.buffer);
      if (data) {
        CopyVertices(data, *b, r.stride);
        D3DModel_UnlockBuffer(r.buffer);
      }
      // Light-map coordinates are scaled again before the next draw.
      if (r.stride == kMeshLightMappedVertexSize) b->current = 0;
    }
  }
}

void ModelRender_OnDeviceReleased() {
  // The records and their meshes' places stay; only the device objects go.
  for (u32 i = 0; i < g_modelRender.bufferCount; ++i) {
    D3DModel_ReleaseBuffer(g_modelRender.buffers[i].buffer);
    g_modelRender.buffers[i].buffer = nullptr;
  }
}

void ModelRender_OnDeviceCreated() { ModelRender_RestoreBuffers(); }

u32 ModelRender_GetBatchCount(u32 kind) { return kind < kModelBatchKinds ? g_modelRender.batches[kind].count : 0; }
u32 ModelRender_GetBufferCount() { return g_modelRender.bufferCount; }
const ModelVertexBuffer* ModelRender_GetBuffer(u32 i) {
  return i < g_modelRender.bufferCount ? &g_modelRender.buffers[i] : nullptr;
}

// Only clears the mark; the coordinates are rewritten by the next ModelRender_RefreshLightmapUVs.
void ModelRender_InvalidateLightmapUVs(Mesh* mesh) {
  if (mesh) mesh->links.binding.current = 0;
}

// Tests a bounding sphere against the view volume and returns 1 when it lies wholly beyond one
// plane. A sphere near a corner can be outside and still be kept, as each plane is tested alone.
u32 ModelRender_ExcludeObject(void* argument) {
  auto* a = static_cast<ExcludeObjectArgs*>(argument);
  const D3DDriverState* s = D3D_GetState();
  const ViewSlopes& k = View_GetSlopes();
  const f32 x = a->centre[0], y = a->centre[1], z = a->centre[2], r = a->radius;
  const f32 nearZ = s->nearLayerNearWorld, farZ = s->farDistance;
  // Wholly nearer than the near distance or beyond the far one, so the side planes need no test.
  if (z + r < nearZ || z - r > farZ) {
    if (a->inside) *a->inside = 0;
    a->result = 1;
    return 1;
  }
  // Signed distance from the centre to each side plane. With a left slope of -1 (cosine 0.707), x
  // = -12 and z = 10 give (-12 + 10) * 0.707 = -1.41: a radius of 2 still reaches into the view, a
  // radius of 1 does not.
  const f32 dL = (x - k.left * z) * k.cosLeft, dR = (x - k.right * z) * k.cosRight;
  // The top slope is the lower bound of y and the bottom slope the upper one, so dB is positive
  // and dT negative inside.
  const f32 dB = (y - k.top * z) * k.cosTop, dT = (y - k.bottom * z) * k.cosBottom;
  // Optional second answer: 1 only if the whole sphere is within every plane, where the result
  // below asks merely whether it reaches inside.
  if (a->inside) {
    *a->inside = dL > r && dR < -r && dB > r && dT < -r && z > r + 409.6f ? 1 : 0;
    // A sphere that touches the near or far distance is not wholly inside, whatever the side
    // planes say.
    if (z - r <= nearZ || z + r >= farZ) *a->inside = 0;
  }
  a->result = dL >= -r && dR <= r && dB >= -r && dT <= r && z >= -r ? 0 : 1;
  return a->result;
}

// Rewrites the mesh's vertices in its buffer with light-map coordinates scaled to the given map.
// Does nothing if they are current or the mesh has no buffer.
void ModelRender_RefreshLightmapUVs(Mesh* mesh, const ObjectLightmap* map) {
  MeshVertexBinding& b = mesh->links.binding;
  if (b.current == 1 || !b.buffer) return;
  ModelVertexBuffer* r = static_cast<ModelVertexBuffer*>(b.buffer);
  u8* data = D3DModel_LockBuffer(r->buffer);
  // The mark stays cleared, so the next call tries again.
  if (!data) return;
  u8* base = data + size_t(b.firstVertex) * kMeshLightMappedVertexSize;
  // The full copy comes first, so vertices of parts skipped below, or all of them without a map,
  // hold the file's coordinates.
  std::memcpy(base, b.vertices, size_t(b.vertexCount) * kMeshLightMappedVertexSize);
  if (map) {
    // Each vertex gets its file coordinates times the scales, so that vertices shared by two
    // parts are not scaled twice.
    for (u32 p = 0; p < mesh->render.partCount; ++p) {
      const MeshRenderPart& part = mesh->render.parts[p];
      // Parts without a slot, or with one the map does not have, have no texture to take scales
      // from.
      if (part.lightMapSlot == kMeshNoSlot || part.lightMapSlot >= map->partCount) continue;
      const TextureRecord& t = map->parts[part.lightMapSlot].texture;
      for (u32 v = part.firstVertex; v < u32(part.firstVertex) + part.vertexCount; ++v) {
        f32 uv[2];
        // Read from the mesh's data, not the buffer: 0.5 at a scale of 0.75 gives 0.375 however
        // often parts share the vertex, where scaling the buffer twice would give 0.28125. Part
        // vertices count from the start of the mesh, and base adds its place in the buffer.
        std::memcpy(uv, b.vertices + size_t(v) * kMeshLightMappedVertexSize + 32, sizeof uv);
        uv[0] *= t.uScale;
        uv[1] *= t.vScale;
        std::memcpy(base + size_t(v) * kMeshLightMappedVertexSize + 32, uv, sizeof uv);
      }
    }
  }
  D3DModel_UnlockBuffer(r->buffer);
  b.current = 1;
}
