/*
 * Answers questions about a model from two sides: radius and points come from the level-0 mesh of
 * a VirModel, attachments and texture animations from the mesh of a ModelInstance. Point
 * coordinates stay as bytes in the file image and are decoded on each call. The animation records
 * belong to the mesh, so instances sharing a mesh share their current slots, and
 * Model_ApplyTexAnims and Model_RestoreTexAnims must bracket one draw as a pair.
 */
#include "world/models/model.h"

#include <cstring>

#include "core/kxff.h"

namespace {

f32 ReadF32(const u8* p) {
  u32 bits = Chunk_ReadU32(p);
  f32 v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

const Mesh* Level0Mesh(const VirModel* model) {
  if (!model || model->levelCount < 1 || !model->lod[0]) return nullptr;
  return model->lod[0]->mesh;
}

// Point i of the mesh, or null past the count.
const u8* Point(const Mesh* mesh, i32 i) {
  if (!mesh || i < 0 || i >= Mesh_GetPointCount(mesh)) return nullptr;
  return mesh->links.mvtx.data + (size_t)i * kMeshPointSize;
}

// Reads the first 12 of a point's 16 bytes as x, y and z. A false result leaves out untouched, so
// the caller's buffer keeps what it held.
bool ScaledPoint(f32 out[3], const RigidDynCubeObj* object, const VirModel* model, i32 i) {
  const u8* p = Point(Level0Mesh(model), i);
  if (!p) return false;
  for (int k = 0; k < 3; ++k) out[k] = ReadF32(p + 4 * k) * object->scale[k];
  return true;
}

TexAnim* Anims(const ModelInstance* instance) {
  return instance && instance->mesh ? instance->mesh->texAnims : nullptr;
}

}  // namespace

f32 Model_GetRadius(const VirModel* model) {
  const Mesh* mesh = Level0Mesh(model);
  return mesh ? Mesh_GetModelRadius(mesh) : 1.0f;
}

void Model_GetAttachPoint(f32 out[3], const RigidDynCubeObj* object, i32 i) {
  ScaledPoint(out, object, object->model, i);
}

void Model_GetAttachPointByName(f32 out[3], const RigidDynCubeObj* object, i32 i, const char* modelName) {
  ScaledPoint(out, object, VirModel_Find(modelName), i);
}

void Model_GetAttachPointRotated(Vec3d* out, const RigidDynCubeObj* object, i32 i) {
  f32 p[3];
  if (!ScaledPoint(p, object, object->model, i)) return;
  // Each matrix row gives one output component: with rows (0,-1,0), (1,0,0), (0,0,1) the scaled
  // point (2,0,0) becomes (0,2,0).
  const auto& m = object->orientation.m;
  out->x = (f64)(f32)(m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2]);
  out->y = (f64)(f32)(m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2]);
  out->z = (f64)(f32)(m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2]);
}

i32 Model_GetAttachPointCount(const ModelInstance* instance) {
  return instance && instance->mesh ? Mesh_GetPointCount(instance->mesh) : 0;
}

const u8* Model_GetMagicPoint(const ModelInstance* instance, i32 i) {
  if (i < 0 || i >= Model_GetMagicPointCount(instance)) return nullptr;
  return instance->mesh->links.atta.data + (size_t)i * kMeshAttachmentSize;
}

i32 Model_GetMagicPointCount(const ModelInstance* instance) {
  return instance && instance->mesh ? Mesh_GetAttachmentCount(instance->mesh) : 0;
}

u32 Model_GetTexAnimCount(const ModelInstance* instance) {
  return instance && instance->mesh ? instance->mesh->texAnimCount : 0;
}

u32 Model_GetTexAnimFrameCount(const ModelInstance* instance, u32 i) {
  return i < Model_GetTexAnimCount(instance) ? Anims(instance)[i].frameCount : 0;
}

void Model_SetTexAnimFrame(ModelInstance* instance, u32 i, u32 slot) {
  if (i < Model_GetTexAnimCount(instance)) Anims(instance)[i].currentSlot = slot;
}

u32 Model_GetTexAnimStateSize(const ModelInstance* instance) { return 4 * Model_GetTexAnimCount(instance); }

// The buffer takes one u32 per animation, Model_GetTexAnimStateSize bytes in all; 3 animations
// need 12.
void Model_SaveTexAnimState(const ModelInstance* instance, u32* buffer) {
  if (!buffer) return;
  const u32 n = Model_GetTexAnimCount(instance);
  for (u32 i = 0; i < n; ++i) buffer[i] = Anims(instance)[i].currentSlot;
}

void Model_LoadTexAnimState(ModelInstance* instance, const u32* buffer) {
  if (!buffer) return;
  const u32 n = Model_GetTexAnimCount(instance);
  for (u32 i = 0; i < n; ++i) Anims(instance)[i].currentSlot = buffer[i];
}

// Animations apply in order, so a current slot that is an earlier animation's target shows the
// texture swapped in there. A second apply before the restore would save the swapped texture over
// the loaded one.
void Model_ApplyTexAnims(ModelInstance* instance) {
  const u32 n = Model_GetTexAnimCount(instance);
  for (u32 i = 0; i < n; ++i) {
    TexAnim& a = Anims(instance)[i];
    if (a.targetSlot >= instance->parts) continue;
    a.savedTexture = instance->textures[a.targetSlot];
    if (a.currentSlot < instance->parts) instance->textures[a.targetSlot] = instance->textures[a.currentSlot];
  }
}

// With two animations on target 2, the first saved the loaded texture and the second saved the
// first one's swap; undoing the second first lets the loaded texture land last.
void Model_RestoreTexAnims(ModelInstance* instance) {
  // In reverse, so that animations sharing a target slot leave the loaded texture there.
  for (u32 i = Model_GetTexAnimCount(instance); i-- > 0;) {
    TexAnim& a = Anims(instance)[i];
    if (a.targetSlot < instance->parts) instance->textures[a.targetSlot] = a.savedTexture;
  }
}

void Vec3d_Clear(Vec3d* v) { v->x = v->y = v->z = 0.0; }
