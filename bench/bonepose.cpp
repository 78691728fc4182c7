// Pose evaluation of a 40-bone skeleton while one animation fades into another: every bone
// follows bone 0's blend tree, so each evaluation interpolates two tracks per bone (Squad
// between eight keys) and mixes them. Also one whole tick of a body: advance, pose and root
// motion.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/memory.h"
#include "core/resource.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"

// The file writer of the tests (plain code without the test framework).
#include "tests/support/bone_files.cpp"
#include "tests/support/bytes.cpp"

namespace {

constexpr u32 kBones = 40;
constexpr u32 kKeys = 8;

// A spine of eight bones with four limbs of six bones and a head of eight.
BoneFile Skeleton() {
  BoneFile f;
  f.type = 1;
  for (u32 i = 0; i < kBones; ++i) {
    i32 parent = i == 0 ? -1 : (i < 8 ? (i32)i - 1 : (i % 8 == 0 ? (i32)(i / 8) : (i32)i - 1));
    f.parents.push_back(parent);
    f.offsets.push_back({100.0f * (f32)(i % 3), 400.0f, 50.0f * (f32)(i % 5)});
  }
  for (u32 a = 0; a < 2; ++a) {
    BoneFileAnim anim;
    anim.index = a;
    anim.length = 4800;
    anim.flags = kBoneAnimFlagWrapRotation;
    for (u32 k = 0; k < 2; ++k) anim.translation.push_back(BoneFile_TransKey(0, 4800.0f * (f32)k, 0, 4800.0f * (f32)k));
    anim.rotations.resize(kBones);
    for (u32 b = 0; b < kBones; ++b)
      for (u32 k = 0; k < kKeys; ++k) {
        f32 t = 4800.0f * (f32)k / kKeys;
        f32 angle = 0.3f * std::sin((f32)(k + b + a * 3));
        BoneFileRotKey key = BoneFile_AxisKey(a ? 0.0f : 1.0f, a ? 1.0f : 0.0f, 0.0f, angle, t);
        // Tangents a little off the keys, so that the cubic part does real work.
        key.outTangent[2] = key.inTangent[2] = 0.05f;
        anim.rotations[b].push_back(key);
      }
    f.anims.push_back(anim);
  }
  return f;
}

struct Scene {
  Bytes image;
  BoneObj obj{};
  Mat3 owner;

  Scene() {
    BoneObj_Init();
    BoneObj_SetTickRate(30.0f);
    image = BoneFileWriter_Build(Skeleton());
    Resource_AddMemory("anims/bench.iff", (u32)image.size(), image.data());
    BoneAnim_LoadFile("anims/bench.iff");
    Resource_Remove("anims/bench.iff");
    BoneObj_Create(&obj, 1);
    Mat3_FromAngles(owner, 0.0f, 0.0f, 0.7f);
    BoneObj_PlayAnimNow(&obj, 0, 0, AnimFlag_Repeat);
    // A fade far longer than the run: the blend stays in progress.
    BoneObj_PlayAnim(&obj, 0, 1, AnimFlag_Repeat, 100000.0f);
    BoneObj_UpdateBlends(nullptr, &obj, 0);
    BoneObj_SetAnimTime(&obj, 0, 1234.0f);
  }
  ~Scene() {
    BoneObj_Destroy(&obj);
    BoneObj_Shutdown();
  }
};

void BM_EvaluatePose40BonesTwoBlended(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    BoneObj_EvaluatePose(&s.owner, &s.obj);
    benchmark::DoNotOptimize(s.obj.bones[kBones - 1].position);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluatePose40BonesTwoBlended);

void BM_Tick40BonesTwoBlended(benchmark::State& state) {
  Scene s;
  BoneAnimEvent events[1];
  f32 delta[3];
  for (auto _ : state) {
    BoneObj_EvaluatePose(&s.owner, &s.obj);
    BoneObj_GetRootMotion(nullptr, delta, &s.obj);
    BoneObj_UpdateBlends(events, &s.obj, 1);
    benchmark::DoNotOptimize(delta);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tick40BonesTwoBlended);

}  // namespace
