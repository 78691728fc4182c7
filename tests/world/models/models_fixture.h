// A recording render mode with the texture, palette and model methods bound, the models module
// started, over a fresh working directory; and a writer of whole packs (the .mtp file, its
// texture and model containers and its palette files) into it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/localfile.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/model_files.h"
#include "tests/support/texture_files.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"

struct ModelCall {
  std::string method;
  const void* record = nullptr;  // the texture, palette or Mesh record
  ModelMethodArgs args{};
};

inline std::vector<ModelCall> g_modelCalls;

inline u32 RecordAllocTexture(void* a) {
  auto* args = static_cast<TextureArgs*>(a);
  args->texture->width = (u16)args->width;
  args->texture->height = (u16)args->height;
  // A mode that fills the palette of an eight-bit texture marks it in use.
  if (args->palette && args->format == TextureFormat_Indexed8) args->palette->modeWord = 1;
  g_modelCalls.push_back({"AllocTexture", args->texture, {}});
  return 0;
}
inline u32 RecordNothing(void*) { return 0; }
inline u32 RecordDeAllocTexture(void* r) {
  g_modelCalls.push_back({"DeAllocTexture", r, {}});
  return 0;
}
inline u32 RecordAllocPalette(void* a) {
  auto* args = static_cast<PaletteArgs*>(a);
  args->palette->modeWord = 1;
  g_modelCalls.push_back({"AllocPalette", args->palette, {}});
  return 0;
}
inline u32 RecordDeAllocPalette(void* r) {
  g_modelCalls.push_back({"DeAllocPalette", r, {}});
  return 0;
}
template <int Which>
u32 RecordModelMethod(void* a) {
  static const char* const kNames[] = {"InitModels", "DeinitModels", "LoadModel", "UnloadModel"};
  ModelCall c{kNames[Which], nullptr, {}};
  if (a) {
    c.args = *static_cast<ModelMethodArgs*>(a);
    c.record = c.args.record;
  }
  g_modelCalls.push_back(c);
  return 0;
}

class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvar-models-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    FS_Init();
    LocalDevice_Register();
    RenderMode_Init();
    Resource_Init();
    Palette_Init();
    Texture_Init();
    Models_Init();
    Models_SetPath("LOCAL:");
    mode_ = RenderMode_Create("Record");
    const TextureMethods& t = Texture_GetMethods();
    RenderMode_SetMethod(mode_, t.alloc, RecordAllocTexture);
    RenderMode_SetMethod(mode_, t.download, RecordNothing);
    RenderMode_SetMethod(mode_, t.dealloc, RecordDeAllocTexture);
    const PaletteMethods& p = Palette_GetMethods();
    RenderMode_SetMethod(mode_, p.alloc, RecordAllocPalette);
    RenderMode_SetMethod(mode_, p.dealloc, RecordDeAllocPalette);
    RenderMode_SetMethod(mode_, Models_GetInitModelsMethod(), RecordModelMethod<0>);
    RenderMode_SetMethod(mode_, Models_GetDeinitModelsMethod(), RecordModelMethod<1>);
    RenderMode_SetMethod(mode_, Models_GetLoadModelMethod(), RecordModelMethod<2>);
    RenderMode_SetMethod(mode_, Models_GetUnloadModelMethod(), RecordModelMethod<3>);
    RenderMode_Activate(mode_);
    g_modelCalls.clear();
  }
  void TearDown() override {
    Models_Shutdown();
    Texture_Shutdown();
    Palette_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  static void Put(const std::string& path, const Bytes& bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(Bytes_WriteFile(path, bytes)) << path;
  }

  // Writes the pack `name` below `folder` ("" or "a/").
  static void PutPack(const std::string& folder, const std::string& name, const ModelPackFiles& f) {
    ASSERT_EQ(ModelPackFiles_Write(folder, name, f), "");
  }

  // A pack of meshes named after the instances' meshes, one untextured instance per mesh.
  static ModelPackFiles SimplePack(const std::vector<std::string>& instances, const std::string& meshPrefix) {
    ModelPackFiles f;
    for (size_t i = 0; i < instances.size(); ++i) {
      std::string mesh = meshPrefix + std::to_string(i);
      f.pack.meshes.push_back(mesh);
      MeshDesc d;
      d.modelRadius = 10.0f + (f32)i;
      f.meshes[mesh] = MeshFile_Write(d);
      f.pack.instances.push_back({instances[i], (u32)i, {}});
    }
    return f;
  }

  static size_t Count(const std::string& method) {
    size_t n = 0;
    for (const ModelCall& c : g_modelCalls) n += c.method == method;
    return n;
  }

  // The mesh file is refused at load with this reason, and nothing reaches the render mode.
  static void ExpectCorruptMesh(const Bytes& file, const std::string& reason) {
    Put("models/bad.mef", file);
    g_modelCalls.clear();
    EXPECT_EQ(CatchFatal([] { Mesh_Load("bad"); }),
              std::string("Mesh file 'LOCAL:models/bad.mef' is corrupt: ") + reason + ".");
    EXPECT_EQ(Count("LoadModel"), 0u);
    Resource_Remove("LOCAL:models/bad.mef");
  }

  std::string dir_;
  std::filesystem::path old_;
  i32 mode_ = -1;
  ErrorCatcher errors_;
};
