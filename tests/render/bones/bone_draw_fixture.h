// Bone meshes and skeletons built in memory for the skinning tests.
#pragma once
#include <vector>

#include "core/math.h"
#include "tests/support/bytes.h"
#include "world/bones/boneobj.h"
#include "world/models/mesh.h"

// A bone mesh image of VRTX records (the vertices, then the extra influences) beside a Mesh.
struct BoneVertex {
  f32 p[3];
  f32 n[3];
  f32 weight;
  u16 target, bone;
};
struct BoneMeshImage {
  Bytes vrtx;
  Mesh mesh{};
  BoneMeshImage(const std::vector<BoneVertex>& vertices, const std::vector<BoneVertex>& extras) {
    ByteWriter w;
    for (const auto* list : {&vertices, &extras})
      for (const BoneVertex& v : *list)
        w.F32(v.p[0]).F32(v.p[1]).F32(v.p[2]).F32(v.n[0]).F32(v.n[1]).F32(v.n[2]).F32(0.25f).F32(0.75f)
            .F32(v.weight).U16(v.target).U16(v.bone);
    vrtx = w.Take();
    mesh.render.vertices = vrtx.data();
    mesh.render.vertexCount = (u32)vertices.size();
    mesh.render.extraCount = (u32)extras.size();
    mesh.render.stride = kMeshBoneVertexSize;
  }
};

// Bone 0 at rest at (100, 0, 0); bone 1 turned a quarter about z at (0, 50, 0).
struct TwoBones {
  Bone bones[2]{};
  BoneObj skeleton{};
  TwoBones() {
    Mat3_Identity(bones[0].worldMatrix);
    bones[0].position = {100, 0, 0};
    Mat3_FromAngles(bones[1].worldMatrix, 0, 0, 3.14159265f / 2);
    bones[1].position = {0, 50, 0};
    skeleton = {0, 2, bones};
  }
};

