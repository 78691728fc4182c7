// Two recording render modes ("A" and "B") with the texture and palette methods bound, over a
// fresh working directory with the file layer and the resource registry started in it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
#include "tests/support/texture_files.h"

// One call of a texture or palette method as a mode saw it.
struct ModeCall {
  char mode;
  std::string method;
  TextureArgs texture{};  // for AllocTexture and DownloadTexture
  Bytes pixels;           // pitch x height bytes at the pixel pointer
  PaletteArgs palette{};  // for AllocPalette
  std::vector<u32> colours;
  const void* record = nullptr;  // DeAllocTexture, DeAllocPalette
};

// Shared by both modes' fakes, in call order. It outlives a test, so SetUp empties it, and a test
// clears it again before a phase whose calls it counts alone.
inline std::vector<ModeCall> g_modeCalls;

template <char Mode>
u32 FakeAllocTexture(void* a) {
  auto* args = static_cast<TextureArgs*>(a);
  // Pointers in the copied arguments still name the caller's memory, which may be gone when a test
  // looks, so the pixels are copied below.
  ModeCall c{Mode, "AllocTexture", *args, {}, {}, {}, nullptr};
  if (args->pixels) {
    const u8* p = static_cast<const u8*>(args->pixels);
    // Row padding is included: pitch 16 and height 2 give 32 bytes. The cast makes the product a
    // size_t.
    c.pixels.assign(p, p + (size_t)args->pitch * args->height);
  }
  args->texture->width = (u16)args->width;
  args->texture->height = (u16)args->height;
  args->texture->pitch = (u16)args->pitch;
  args->texture->format = (u16)args->format;
  args->texture->uScale = args->texture->vScale = 1.0f;
  g_modeCalls.push_back(c);
  return 0;
}
template <char Mode>
u32 FakeDownloadTexture(void* a) {
  auto* args = static_cast<TextureArgs*>(a);
  ModeCall c{Mode, "DownloadTexture", *args, {}, {}, {}, nullptr};
  if (args->pixels) {
    const u8* p = static_cast<const u8*>(args->pixels);
    c.pixels.assign(p, p + (size_t)args->pitch * args->height);
  }
  g_modeCalls.push_back(c);
  return 0;
}
template <char Mode>
u32 FakeDeAllocTexture(void* record) {
  // Only the address is kept, for comparing; the record may be freed as soon as the call is over.
  g_modeCalls.push_back({Mode, "DeAllocTexture", {}, {}, {}, {}, record});
  return 0;
}
template <char Mode>
u32 FakeAllocPalette(void* a) {
  auto* args = static_cast<PaletteArgs*>(a);
  ModeCall c{Mode, "AllocPalette", {}, {}, *args, {}, nullptr};
  // A palette has 256 entries; with a null pointer the list stays empty, and the copied arguments
  // show the null.
  if (args->colours) c.colours.assign(args->colours, args->colours + 256);
  args->palette->modeWord = 1;
  g_modeCalls.push_back(c);
  return 0;
}
template <char Mode>
u32 FakeDeAllocPalette(void* record) {
  g_modeCalls.push_back({Mode, "DeAllocPalette", {}, {}, {}, {}, record});
  return 0;
}

class Assets2dTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tolvar-assets2d-XXXXXX";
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
    modeA_ = RenderMode_Create("A");
    modeB_ = RenderMode_Create("B");
    // Bind reads the method ids from Texture and Palette, so both are started before it.
    Bind<'A'>(modeA_);
    Bind<'B'>(modeB_);
    RenderMode_Activate(modeA_);
    g_modeCalls.clear();
  }
  // Stops the modules in the reverse of their start. The old working directory is restored before
  // the tree goes, so the process isn't left in a deleted one.
  void TearDown() override {
    Texture_Shutdown();
    Palette_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  template <char Mode>
  static void Bind(i32 mode) {
    const TextureMethods& t = Texture_GetMethods();
    RenderMode_SetMethod(mode, t.alloc, FakeAllocTexture<Mode>);
    RenderMode_SetMethod(mode, t.download, FakeDownloadTexture<Mode>);
    RenderMode_SetMethod(mode, t.dealloc, FakeDeAllocTexture<Mode>);
    const PaletteMethods& p = Palette_GetMethods();
    RenderMode_SetMethod(mode, p.alloc, FakeAllocPalette<Mode>);
    RenderMode_SetMethod(mode, p.dealloc, FakeDeAllocPalette<Mode>);
  }

  // Paths are relative to the fresh directory; a bare name such as bad.pal has no parent to
  // create. A failed ASSERT_TRUE leaves Put alone, not the calling test.
  static void Put(const std::string& path, const Bytes& bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(Bytes_WriteFile(path, bytes)) << path;
  }

  std::string dir_;
  std::filesystem::path old_;
  i32 modeA_ = -1, modeB_ = -1;
  ErrorCatcher errors_;
};
