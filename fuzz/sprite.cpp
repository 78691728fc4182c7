// Loads arbitrary bytes as a sprite file (a packed font or a VRAX sprite of any version) or as
// a picture. An accepted file must hand out only addresses inside the input and frames, grids
// and character tables that stay inside their own records: every texture's pixels are read
// from an input kept in a buffer of exactly its size, every character is printed and every
// grid drawn. A refused file leaves nothing allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "fuzz/fuzz_hooks.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/assets2d/texture.h"
#include "platform/localfile.h"

namespace {

volatile uint32_t g_sink;

void Touch(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  g_sink = g_sink + s;
}

// The software mode copies pitch x height bytes of every source.
u32 AllocTexture(void* a) {
  const auto* args = static_cast<const TextureArgs*>(a);
  if (args->pixels) Touch(args->pixels, (size_t)args->pitch * args->height);
  return 0;
}

u32 AllocPalette(void* a) {
  const auto* args = static_cast<const PaletteArgs*>(a);
  if (args->colours) Touch(args->colours, 1024);
  return 0;
}

u32 RegisterStrip(void* a) {
  const auto* strip = static_cast<const QVertexStrip*>(a);
  Touch(strip->vertices, sizeof(QVertex) * strip->count);
  if (QVertex_StripTexture) Touch(QVertex_StripTexture, sizeof(TextureRecord));
  return 0;
}

u32 Nothing(void*) { return 0; }

bool Setup() {
  Fuzz_InstallHooks();
  FS_Init();
  LocalDevice_Register();
  RenderMode_Init();
  Resource_Init();
  Palette_Init();
  Texture_Init();
  QVertex_Init();
  i32 mode = RenderMode_Create("Fuzz");
  const TextureMethods& t = Texture_GetMethods();
  RenderMode_SetMethod(mode, t.alloc, AllocTexture);
  RenderMode_SetMethod(mode, t.download, AllocTexture);
  RenderMode_SetMethod(mode, t.dealloc, Nothing);
  const PaletteMethods& p = Palette_GetMethods();
  RenderMode_SetMethod(mode, p.alloc, AllocPalette);
  RenderMode_SetMethod(mode, p.dealloc, Nothing);
  RenderMode_SetMethod(mode, QVertex_RegisterStripMethod, RegisterStrip);
  RenderMode_Activate(mode);
  return true;
}

void Exercise(Sprite* sprite) {
  char all[256];
  for (int i = 0; i < 255; ++i) all[i] = (char)(i + 1);
  all[255] = 0;
  TextObject* text = Text_Create(sprite, 1.0f, 2.0f, all);
  text->flags = kTextCentre;
  Text_Draw(text);
  g_sink = g_sink + (uint32_t)Text_GetWidth(sprite, all) + (uint32_t)Text_GetBoxHeight(text);
  Text_Free(text);
  if (sprite->grid) TextGrid_Draw(sprite->grid, 0, 0, 128, 128, 128, 1, 1, 0, 0);
}

// Inputs that start as a font container or a VRAX header reach past the magic checks.
std::vector<uint8_t> Shape(uint8_t kind, const uint8_t* data, size_t size) {
  std::vector<uint8_t> b;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  };
  if (kind == 1) {  // a FONT container around the input as its children
    b.insert(b.end(), {'K', 'X', 'F', 'F'});
    word((uint32_t)(20 + size));
    word(4);
    word(0);
    b.insert(b.end(), {'F', 'O', 'N', 'T'});
  } else if (kind == 2) {  // a VRAX header of a sprite version
    static const uint32_t kVersions[] = {1, 7, 9, 5};
    b.insert(b.end(), {'V', 'R', 'A', 'X'});
    word(kVersions[size ? data[0] % 4 : 0]);
    if (size) ++data, --size;
  }
  b.insert(b.end(), data, data + size);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 3;
  const bool picture = data[0] & 4;
  std::vector<uint8_t> input = Shape(kind, data + 1, size - 1);
  if (input.empty()) return 0;
  // An exact-size heap copy, so that any read past the input is caught.
  auto* image = static_cast<uint8_t*>(std::malloc(input.size()));
  std::memcpy(image, input.data(), input.size());
  const char* name = "fuzz.spr";
  Resource_AddMemory(name, (u32)input.size(), image);
  const u32 blocks = Mem_GetLiveBlockCount();
  try {
    if (picture) {
      TextObject* p = Picture_Load(name);
      if (p) {
        Exercise(p->grid->font);
        Picture_Draw(p);
        Picture_Free(p);
      }
    } else if (Sprite* s = Sprite_Create(name)) {
      Exercise(s);
      Sprite_Destroy(s);
    }
  } catch (const Refused&) {
  }
  if (Mem_GetLiveBlockCount() != blocks) std::abort();  // refused or freed, nothing stays
  Resource_Remove(name);
  std::free(image);
  return 0;
}
