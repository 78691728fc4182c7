// Model accessors: the radius, points (MVTX) and attachments (ATTA) of a model and the texture
// animations of a model instance. All read detail level 0 of a VirModel and the MESH header of
// its mesh. Indices beyond the counts read nothing (the points come from files).
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "world/models/modelpack.h"
#include "world/rigiddyncubeobj.h"
#include "world/models/virmodel.h"

// Level-0 model radius; 1.0 without a model, a level 0 or a mesh.
f32 Model_GetRadius(const VirModel* model);
// Point i of the object's model scaled per axis by the object's scale; nothing written
// without a model, level 0 or point i.
void Model_GetAttachPoint(f32 out[3], const RigidDynCubeObj* object, i32 i);
void Model_GetAttachPointByName(f32 out[3], const RigidDynCubeObj* object, i32 i, const char* modelName);
// The scaled point rotated by the object's orientation: the offset from its position, each
// component rounded to f32 precision.
void Model_GetAttachPointRotated(Vec3d* out, const RigidDynCubeObj* object, i32 i);
i32 Model_GetAttachPointCount(const ModelInstance* instance);
// The 68-byte attachment i (type name char[16], position f32[3], orientation f32[9], u32), or
// null past the count.
const u8* Model_GetMagicPoint(const ModelInstance* instance, i32 i);
i32 Model_GetMagicPointCount(const ModelInstance* instance);

u32 Model_GetTexAnimCount(const ModelInstance* instance);
u32 Model_GetTexAnimFrameCount(const ModelInstance* instance, u32 i);
void Model_SetTexAnimFrame(ModelInstance* instance, u32 i, u32 slot);
u32 Model_GetTexAnimStateSize(const ModelInstance* instance);
void Model_SaveTexAnimState(const ModelInstance* instance, u32* buffer);
void Model_LoadTexAnimState(ModelInstance* instance, const u32* buffer);
// Around one draw: shows each animation's current slot in its target slot, and puts the
// loaded textures back. A slot past the instance's parts changes nothing.
void Model_ApplyTexAnims(ModelInstance* instance);
void Model_RestoreTexAnims(ModelInstance* instance);

void Vec3d_Clear(Vec3d* v);
