// Skinned bodies, whole: one frame of 32 figures of 40 bones each, every one walking its own
// phase of an animation, drawn the way the game draws them (Screen -> ViewportQTask ->
// TerraDrawTask -> World_Draw -> the bone renderer, which skins each mesh on the processor
// into the dynamic vertex buffer) on Mesa's offscreen OpenGL. A frame is each figure's tick
// (pose evaluation and the advance of its blend tree) and then the draw, which clears, presents
// and waits for the device. The counters give the pose share of the frame and the frame's part
// of the 33 ms a frame may take at 30 frames a second.
//
// TOLVAR_BENCH_PICTURES=<folder> writes the last frame as a TGA.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/resource.h"
#include "core/task.h"
#include "tests/support/bone_files.h"
#include "tests/support/scene_gl.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"

namespace {

constexpr u32 kFigures = 32;
constexpr u32 kBones = 40;
constexpr u32 kKeys = 8;
constexpr u32 kHierarchy = 9;
constexpr u32 kWidth = 320, kHeight = 240;
constexpr f32 kM = 4096.0f;
constexpr f64 kBudgetMs = 1000.0 / 30.0;

// A spine of eight bones with four limbs of six bones and a head of eight, 12 cm apart, and a
// walk of eight keys per bone.
BoneFile Skeleton() {
  BoneFile f;
  f.type = kHierarchy;
  for (u32 i = 0; i < kBones; ++i) {
    const i32 parent = i == 0 ? -1 : (i < 8 ? (i32)i - 1 : (i % 8 == 0 ? (i32)(i / 8) : (i32)i - 1));
    f.parents.push_back(parent);
    const f32 side = i < 8 ? 0.0f : (i / 8 % 2 ? 0.04f : -0.04f);
    f.offsets.push_back({side * kM, 0, (i < 8 ? 0.12f : -0.12f) * kM});
  }
  BoneFileAnim walk;
  walk.index = 0;
  walk.length = 4800;
  walk.flags = kBoneAnimFlagWrapRotation;
  walk.rotations.resize(kBones);
  for (u32 b = 0; b < kBones; ++b)
    for (u32 k = 0; k < kKeys; ++k)
      walk.rotations[b].push_back(BoneFile_AxisKey(1, 0, 0, 0.3f * std::sin((f32)(k + b)), 4800.0f * (f32)k / kKeys));
  f.anims.push_back(walk);
  return f;
}

// Each bone's origin at rest (every bone unturned): the sum of the offsets up its chain.
std::vector<std::array<f32, 3>> RestPositions(const BoneFile& f) {
  std::vector<std::array<f32, 3>> rest(f.parents.size());
  for (size_t i = 0; i < f.parents.size(); ++i)
    for (int c = 0; c < 3; ++c) rest[i][c] = f.offsets[i][c] + (f.parents[i] < 0 ? 0 : rest[(size_t)f.parents[i]][c]);
  return rest;
}

// A box of 8 cm around each bone's origin, its 24 vertices shared by the bone (0.7) and its
// parent (0.3): 960 vertices and 936 extra influence records.
MeshDesc Body(const BoneFile& f) {
  const auto rest = RestPositions(f);
  SceneMeshBuilder b;
  b.format = MeshFormat_Bone;
  b.Part(kMeshNoSlot);
  for (u32 i = 0; i < kBones; ++i) {
    const f32 h = 0.04f * kM;
    const auto& o = rest[i];
    b.Box({o[0] - h, o[1] - h, o[2] - h}, {o[0] + h, o[1] + h, o[2] + h});
  }
  MeshDesc d = b.Finish();
  MeshRenderDesc& r = *d.render;
  if (r.vertices.size() != kBones * 24) return {};
  for (size_t v = 0; v < r.vertices.size(); ++v) {
    MeshVertex& mv = r.vertices[v];
    const u16 bone = (u16)(v / 24);
    const i32 parent = f.parents[bone];
    mv.bone = bone;
    mv.weight = parent < 0 ? 1.0f : 0.7f;
    const f32 at[3] = {mv.position[0], mv.position[1], mv.position[2]};
    for (int c = 0; c < 3; ++c) mv.position[c] = at[c] - rest[bone][c];
    if (parent < 0) continue;
    MeshVertex extra = mv;
    extra.bone = (u16)parent;
    extra.weight = 0.3f;
    extra.target = (u16)v;
    for (int c = 0; c < 3; ++c) extra.position[c] = at[c] - rest[(size_t)parent][c];
    r.extras.push_back(extra);
  }
  d.format = MeshFormat_Bone;
  return d;
}

void BM_ThirtyTwoWalkingFigures(benchmark::State& state) {
  Scene scene;
  std::string failed = scene.Start("offscreen", kWidth, kHeight);
  const BoneFile skeleton = Skeleton();
  if (failed.empty()) {
    const MeshDesc body = Body(skeleton);
    if (!body.render) failed = "the body is not 24 vertices a box";
    else scene.AddModel({"body", body, {}});
  }
  if (failed.empty()) failed = scene.LoadPack();
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  Bytes image = BoneFileWriter_Build(skeleton);
  Resource_AddMemory("anims/figures.iff", (u32)image.size(), image.data());
  BoneAnim_LoadFile("anims/figures.iff");
  Resource_Remove("anims/figures.iff");
  BoneObj_SetTickRate(30.0f);
  VirModel* model = VirModel_Find("body_1");
  if (!model) {
    state.SkipWithError("the body's model did not load");
    return;
  }
  scene.ClearColour(0x203040);
  scene.Ambient({0.5f, 0.5f, 0.5f});
  scene.Light({0.3f, -0.5f, 0.8f}, {0.6f, 0.6f, 0.6f});
  Mat3 view{};
  view.m[0][0] = 1;
  view.m[2][1] = -1;
  view.m[1][2] = 1;
  scene.Camera({0, -2 * kM, 1.0 * kM}, 1.0f, &view);

  // Eight across and four deep, each at its own phase of the walk.
  std::vector<BoneDynCubeObj*> figures;
  for (u32 i = 0; i < kFigures; ++i) {
    QTask* t = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
    auto* o = BoneDynCubeObj_Of(t);
    DynCubeObj_Init(t);
    BoneDynCubeObj_Init(scene.world(), o, (i16)kHierarchy, model);
    BoneObj_PlayAnimNow(&o->bones, 0, 0, AnimFlag_Repeat);
    BoneObj_SetAnimTime(&o->bones, 0, 4800.0f * (f32)i / kFigures);
    const Vec3d at{((f64)(i % 8) - 3.5) * 0.7 * kM, (2.0 + (f64)(i / 8)) * kM, 0.2 * kM};
    DynCubeTree_Insert(scene.world(), &o->dyn, &at, o->radius, kDynCubeCategoryObject);
    figures.push_back(o);
  }

  BoneAnimEvent events[1];
  auto tick = [&] {
    for (BoneDynCubeObj* o : figures) {
      BoneObj_EvaluatePose(&o->orientation, &o->bones);
      BoneObj_UpdateBlends(events, &o->bones, 1);
    }
  };
  tick();
  scene.Frame();
  scene.Finish();
  f64 poseSeconds = 0, frameSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tick();
    const auto posed = std::chrono::steady_clock::now();
    scene.Frame();
    scene.Finish();
    const auto drawn = std::chrono::steady_clock::now();
    poseSeconds += std::chrono::duration<f64>(posed - start).count();
    frameSeconds += std::chrono::duration<f64>(drawn - start).count();
  }
  const f64 frames = (f64)state.iterations();
  state.counters["figures"] = kFigures;
  state.counters["bones"] = kBones;
  state.counters["pose_ms"] = poseSeconds / frames * 1000.0;
  state.counters["pose_share"] = frameSeconds > 0 ? poseSeconds / frameSeconds : 0;
  state.counters["budget_share"] = frameSeconds / frames * 1000.0 / kBudgetMs;
  if (const char* folder = std::getenv("TOLVAR_BENCH_PICTURES"))
    SceneImage_WriteTga(std::string(folder) + "/figures.tga", SceneImage{kWidth, kHeight, scene.Grab()});
  for (BoneDynCubeObj* o : figures) {
    DynCubeTree_Remove(scene.world(), &o->dyn);
    BoneDynCubeObj_DestroyBones(o);
    QTask_Delete(&o->dyn.qobj.task);
  }
  scene.Stop();
}
BENCHMARK(BM_ThirtyTwoWalkingFigures)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
