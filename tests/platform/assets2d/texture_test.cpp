/*
 * Checks the texture functions by recording what they ask of the render mode: allocations and
 * downloads land in g_modeCalls with their arguments and pixels. Loading a file, creating from
 * memory and creating from chunk pairs all end in the same two calls, AllocTexture and then
 * DownloadTexture, so the tests compare those. The list is cleared before a later step whose calls
 * are counted. The mipmapped state is shared between calls and must be off again after a file
 * load, even a refused one.
 */
#include <cstring>

#include "core/kxff.h"
#include "tests/platform/assets2d/assets2d_fixture.h"

namespace {

// Makes opaque texels whose two low bytes come from x and y, so that misplaced rows or columns
// show up when pixels are compared. The texel at (2, 1) is 0xFF002010.
u32 Gradient(u32 x, u32 y) { return 0xFF000000u | (x * 16) << 8 | y * 16; }
u32 Index(u32 x, u32 y) { return x + 4 * y; }

using TextureTest = Assets2dTest;

TEST_F(TextureTest, MethodsAreCreatedInOrderAndFreedAtShutdown) {
  const TextureMethods& t = Texture_GetMethods();
  const i32 ids[] = {t.alloc,   t.dealloc, t.download,       t.beginList,
                     t.endList, t.getTMUs, t.setActiveTMU,   t.getActiveTMU,
                     t.refresh, t.reload,  t.getTextureSize, t.setLOD};
  const char* names[] = {"AllocTexture",   "DeAllocTexture", "DownloadTexture", "BeginTextureList",
                         "EndTextureList", "GetTMUs",        "SetActiveTMU",    "GetActiveTMU",
                         "RefreshTexture", "ReloadTexture",  "GetTextureSize",  "SetLOD"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(Method_GetName(ids[i]), names[i]);
    // Ids are handed out in creation order: after the palettes' 0 to 2, the twelve texture methods
    // take 3 to 14.
    if (i) {
      EXPECT_EQ(ids[i], ids[i - 1] + 1);
    }
  }
  EXPECT_EQ(Texture_GetRefreshTextureMethod(), t.refresh);
  EXPECT_EQ(Texture_GetReloadTextureMethod(), t.reload);
  EXPECT_EQ(Texture_GetTextureSizeMethod(), t.getTextureSize);
  EXPECT_EQ(Texture_GetSetLODMethod(), t.setLOD);
  // The palettes' three methods come first.
  EXPECT_STREQ(Method_GetName(0), "AllocPalette");
  EXPECT_STREQ(Method_GetName(2), "DownloadPalette");
  EXPECT_EQ(t.alloc, 3);

  Texture_Shutdown();
  for (i32 id : ids) EXPECT_EQ(Method_GetName(id), nullptr);
  Texture_Init();
}

TEST_F(TextureTest, FileVersionsGiveTheirFieldsAndAlwaysAMipChain) {
  TextureImage image = TextureImage_Make(3, 4, 3, 4, Gradient);
  image.extra = 0x1234;
  image.flags = 0x20000000;
  Put("v2.tex", TextureFile_WriteV2(image));
  Put("v11.tex", TextureFile_WriteV11(image));

  PaletteRecord palette{};
  for (const char* name : {"LOCAL:v2.tex", "LOCAL:v11.tex"}) {
    SCOPED_TRACE(name);
    g_modeCalls.clear();
    TextureRecord t{};
    // The mipmapped state is off here, yet both calls carry mipmap 1: a file load asks for mipmaps
    // by itself and leaves the state off afterwards.
    Texture_Load(&t, &palette, name);
    ASSERT_EQ(g_modeCalls.size(), 2u);
    EXPECT_EQ(g_modeCalls[0].method, "AllocTexture");
    EXPECT_EQ(g_modeCalls[1].method, "DownloadTexture");
    for (const ModeCall& c : g_modeCalls) {
      EXPECT_EQ(c.mode, 'A');
      EXPECT_EQ(c.texture.texture, &t);
      EXPECT_EQ(c.texture.palette, &palette);
      EXPECT_EQ(c.texture.extra, 0x1234u);
      EXPECT_EQ(c.texture.pitch, 16u);
      EXPECT_EQ(c.texture.width, 4u);
      EXPECT_EQ(c.texture.height, 3u);
      EXPECT_EQ(c.texture.format, 3u);
      EXPECT_EQ(c.texture.mipmap, 1u);
      EXPECT_EQ(c.texture.zero[0] | c.texture.zero[1], 0u);
      EXPECT_EQ(c.pixels, image.pixels);
    }
    // Version 2 has no flags.
    EXPECT_EQ(g_modeCalls[0].texture.flags, std::strcmp(name, "LOCAL:v2.tex") ? 0x20000000u : 0u);
    EXPECT_EQ(t.renderMode, (u32)modeA_);
    EXPECT_FALSE(Texture_IsMipmapped());
    // The file is released once its pixels have been handed to the mode, so nothing stays loaded
    // under its name.
    EXPECT_FALSE(Resource_IsLoaded(name));
  }
}

TEST_F(TextureTest, PitchFactorsMultiplyInFilesAndAreDividedByEightInChunks) {
  TextureImage image = TextureImage_Make(1, 4, 2, 1, Index);
  // In a file the factors 4 and 64 give a pitch of 256, so the two rows need 512 bytes.
  image.pixels.resize(256 * 2, 0x7F);
  Put("wide.tex", TextureFile_WriteV11(image, 4, 64));
  TextureRecord t{};
  Texture_Load(&t, nullptr, "LOCAL:wide.tex");
  ASSERT_FALSE(g_modeCalls.empty());
  EXPECT_EQ(g_modeCalls[0].texture.pitch, 256u);

  // In a chunk the same factors mean 4 * 64 / 8 = 32, so 64 bytes of BODY hold both rows. Under
  // the file rule this pair would count as too short.
  KxffChunk texh = KxffWriter_Leaf(Chunk_MakeId("TEXH"), TexhPayload_Write(image, 4, 64));
  KxffChunk body =
      KxffWriter_Leaf(Chunk_MakeId("BODY"), Bytes(image.pixels.begin(), image.pixels.begin() + 64));
  Bytes font = KxffWriter_Build(KxffWriter_Container(Chunk_MakeId("FONT"), {texh, body}));
  ASSERT_TRUE(Chunk_Validate(font.data(), font.size()));
  g_modeCalls.clear();
  TextureRecord made[1] = {};
  EXPECT_EQ(Texture_CreateFromContainer(font.data(), made, 1, nullptr), 1u);
  ASSERT_FALSE(g_modeCalls.empty());
  EXPECT_EQ(g_modeCalls[0].texture.pitch, 32u);
  EXPECT_EQ(g_modeCalls[0].texture.mipmap, 0u);
}

TEST_F(TextureTest, MalformedFilesAreRefusedByName) {
  TextureImage image = TextureImage_Make(3, 4, 4, 4, Gradient);
  Bytes v2 = TextureFile_WriteV2(image);
  Bytes v11 = TextureFile_WriteV11(image);
  TextureImage narrow = image;
  narrow.pitch = 12;  // rows of four 32-bit texels cannot fit
  narrow.pixels.resize(12 * 4);
  TextureImage mips = image;
  mips.format = TextureFormat_ARGB8888Mips;  // only level 0 present
  PaletteColours colours{};
  Bytes wrongMagic = v2;
  wrongMagic[0] = 'X';
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"magic only", Bytes_Of("VRAX")},
      {"a palette file", PaletteFile_Write(colours, 2)},
      {"wrong magic", wrongMagic},
      {"version 2 header cut", Bytes(v2.begin(), v2.begin() + 20)},
      {"version 11 header cut", Bytes(v11.begin(), v11.begin() + 30)},
      {"version 2 pixels cut", Bytes(v2.begin(), v2.end() - 1)},
      {"version 11 pixels cut", Bytes(v11.begin(), v11.end() - 1)},
      {"rows wider than the pitch", TextureFile_WriteV2(narrow)},
      {"mip chain missing", TextureFile_WriteV11(mips)},
  };
  // Each case must fail before the mode is called, so that no half-made texture is left behind.
  // The failing path must also release the file and leave the mipmapped state off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.tex", c.bytes);
    g_modeCalls.clear();
    TextureRecord t{};
    EXPECT_EQ(CatchFatal([&] { Texture_Load(&t, nullptr, "LOCAL:bad.tex"); }),
              "'LOCAL:bad.tex' is not a valid Texture file.");
    EXPECT_TRUE(g_modeCalls.empty());
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:bad.tex"));
    EXPECT_FALSE(Texture_IsMipmapped());
  }
  EXPECT_EQ(CatchFatal([] {
              TextureRecord t{};
              Texture_Load(&t, nullptr, "LOCAL:none.tex");
            }),
            "Failed to load resource: 'LOCAL:none.tex'");
}

TEST_F(TextureTest, AWholeMipChainIsAccepted) {
  // Level 0 takes 16 * 2 = 32 bytes and level 1 takes 8, so the file needs 40 bytes of pixels; 39
  // are refused.
  TextureImage image = TextureImage_Make(TextureFormat_ARGB8888Mips, 4, 2, 4, Gradient);
  image.pixels.resize(image.pixels.size() + 8);  // level 1: 2 x 1 with pitch 8; a side of 0 ends it
  Put("mips.tex", TextureFile_WriteV11(image));
  TextureRecord t{};
  Texture_Load(&t, nullptr, "LOCAL:mips.tex");
  EXPECT_EQ(g_modeCalls.size(), 2u);
  // One byte short of the last level.
  image.pixels.pop_back();
  Put("mips.tex", TextureFile_WriteV11(image));
  EXPECT_EQ(CatchFatal([&] { Texture_Load(&t, nullptr, "LOCAL:mips.tex"); }),
            "'LOCAL:mips.tex' is not a valid Texture file.");
}

TEST_F(TextureTest, CreateAllocAndDownloadFillTheArguments) {
  const u8 pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TextureRecord t{};
  // The numbers after the palette are pitch, width, height, format, extra and flags, so the pixels
  // span 4 * 2 = 8 bytes.
  Texture_Create(&t, nullptr, 4, 2, 2, 2, 9, 0x10, pixels);
  ASSERT_EQ(g_modeCalls.size(), 2u);
  EXPECT_EQ(g_modeCalls[0].texture.mipmap, 0u);
  EXPECT_EQ(g_modeCalls[0].texture.extra, 9u);
  EXPECT_EQ(g_modeCalls[0].texture.flags, 0x10u);
  EXPECT_EQ(g_modeCalls[1].pixels, Bytes(pixels, pixels + 8));

  g_modeCalls.clear();
  // Texture_Alloc has no mipmap argument; it takes the value from the state set between Begin and
  // End. The later download, made after End, carries 0 again.
  Texture_BeginMipmapped();
  Texture_Alloc(&t, nullptr, 4, 2, 2, 2, 9, 0x10);
  Texture_EndMipmapped();
  ASSERT_EQ(g_modeCalls.size(), 1u);
  EXPECT_EQ(g_modeCalls[0].method, "AllocTexture");
  EXPECT_EQ(g_modeCalls[0].texture.mipmap, 1u);
  EXPECT_EQ(g_modeCalls[0].texture.pixels, nullptr);

  g_modeCalls.clear();
  Texture_Download(&t, nullptr, 4, 2, 2, 2, pixels);
  ASSERT_EQ(g_modeCalls.size(), 1u);
  EXPECT_EQ(g_modeCalls[0].method, "DownloadTexture");
  EXPECT_EQ(g_modeCalls[0].texture.extra, 0u);
  EXPECT_EQ(g_modeCalls[0].texture.flags, 0u);
  EXPECT_EQ(g_modeCalls[0].texture.mipmap, 0u);
}

TEST_F(TextureTest, FreeGoesToTheCreatingModeAndZeroesTheRecord) {
  const u8 pixels[4] = {};
  TextureRecord t{};
  Texture_Create(&t, nullptr, 4, 1, 1, 3, 0, 0, pixels);
  // Mode B is active when the record is freed, but the texture belongs to mode A, which the record
  // remembers in renderMode. Sending the free to the active mode would leave A's texture
  // allocated.
  RenderMode_Activate(modeB_);
  g_modeCalls.clear();
  Texture_Free(&t);
  ASSERT_EQ(g_modeCalls.size(), 1u);
  EXPECT_EQ(g_modeCalls[0].mode, 'A');
  EXPECT_EQ(g_modeCalls[0].record, &t);
  TextureRecord zero{};
  EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
}

TEST_F(TextureTest, UnitAndListMethodsFallBackWhenTheModeHasNone) {
  // Without methods of the mode's own, the getters answer one unit and unit 0, and the other calls
  // pass without reaching the mode.
  EXPECT_EQ(Texture_GetTMUs(), 1u);
  EXPECT_EQ(Texture_GetActiveTMU(), 0u);
  Texture_SetActiveTMU(1);
  Texture_BeginList(0x3F800000, 899136);
  Texture_EndList();
  Texture_ReloadAll();
  EXPECT_TRUE(g_modeCalls.empty());

  // A mode that has them answers for itself.
  static u32 s_unit = 0, s_list[2] = {};
  const TextureMethods& m = Texture_GetMethods();
  // The comma operator stores the answer through the pointer and then returns 0, so the caller
  // must read the stored value, not the return value. The lambdas capture nothing, as conversion
  // to a plain function pointer requires, which is why the state they share is static.
  RenderMode_SetMethod(modeB_, m.getTMUs,
                       [](void* out) -> u32 { return *static_cast<u32*>(out) = 4, 0; });
  RenderMode_SetMethod(modeB_, m.setActiveTMU,
                       [](void* in) -> u32 { return s_unit = *static_cast<u32*>(in), 0; });
  RenderMode_SetMethod(modeB_, m.getActiveTMU,
                       [](void* out) -> u32 { return *static_cast<u32*>(out) = s_unit, 0; });
  RenderMode_SetMethod(modeB_, m.beginList, [](void* in) -> u32 {
    std::memcpy(s_list, in, sizeof s_list);
    return 0;
  });
  // This must follow the last binding, because a method bound to a mode takes effect when that
  // mode is next activated.
  RenderMode_Activate(modeB_);
  EXPECT_EQ(Texture_GetTMUs(), 4u);
  Texture_SetActiveTMU(2);
  EXPECT_EQ(Texture_GetActiveTMU(), 2u);
  Texture_BeginList(0x3F800000, 899136);
  EXPECT_EQ(s_list[0], 0x3F800000u);
  EXPECT_EQ(s_list[1], 899136u);
}

TEST_F(TextureTest, ParamsResetToThreeZerosAndFourOnes) {
  TextureParams p;
  // The fill pattern shows that the reset writes all seven values instead of relying on zeroed
  // memory.
  std::memset(&p, 0xAB, sizeof p);
  Texture_ResetParams(&p);
  const f32 want[7] = {0, 0, 0, 1, 1, 1, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p.values[i], want[i]);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Texture_GetGlobalParams().values[i], want[i]);
  p.values[0] = 0.5f;
  Texture_SetGlobalParams(&p);
  EXPECT_EQ(Texture_GetGlobalParams().values[0], 0.5f);
}

// ---- chunk pairs ----

KxffChunk Leaf(const char (&id)[5], Bytes payload) {
  return KxffWriter_Leaf(Chunk_MakeId(id), std::move(payload));
}

Bytes Container(std::vector<KxffChunk> children) {
  Bytes b = KxffWriter_Build(KxffWriter_Container(Chunk_MakeId("FONT"), std::move(children)));
  // Passing validation shows that the chunk structure is well formed, so a count of 0 in the tests
  // below comes from the pairs themselves.
  EXPECT_TRUE(Chunk_Validate(b.data(), b.size()));
  return b;
}

TEST_F(TextureTest, ContainerPairsAreCountedAndCreatedInOrder) {
  TextureImage a = TextureImage_Make(2, 2, 2, 2, Index);
  TextureImage b = TextureImage_Make(5, 3, 1, 2, Index);
  a.flags = 7;
  a.extra = 3;
  // The FNTH and ANMF chunks stand before and between the pairs; the scan must step over them, not
  // stop there.
  std::vector<KxffChunk> children = {Leaf("FNTH", Bytes(8, 0))};
  TextureChunks_Append(children, a);
  children.push_back(Leaf("ANMF", Bytes(4, 1)));
  TextureChunks_Append(children, b);
  Bytes font = Container(children);
  EXPECT_EQ(Texture_CountInContainer(font.data()), 2u);

  PaletteRecord palette{};
  TextureRecord made[2] = {};
  EXPECT_EQ(Texture_CreateFromContainer(font.data(), made, 2, &palette), 2u);
  // Each pair gives an allocation and a download, so calls 0 and 1 belong to the first texture, 2
  // and 3 to the second.
  ASSERT_EQ(g_modeCalls.size(), 4u);
  const ModeCall& first = g_modeCalls[0];
  EXPECT_EQ(first.texture.texture, &made[0]);
  EXPECT_EQ(first.texture.palette, &palette);
  EXPECT_EQ(first.texture.pitch, 4u);
  EXPECT_EQ(first.texture.format, 2u);
  EXPECT_EQ(first.texture.flags, 7u);
  EXPECT_EQ(first.texture.extra, 3u);
  EXPECT_EQ(first.pixels, a.pixels);
  EXPECT_EQ(g_modeCalls[2].texture.texture, &made[1]);
  EXPECT_EQ(g_modeCalls[2].texture.width, 3u);
  EXPECT_EQ(g_modeCalls[3].pixels, b.pixels);

  // At most max are made.
  g_modeCalls.clear();
  EXPECT_EQ(Texture_CreateFromContainer(font.data(), made, 1, &palette), 1u);
  EXPECT_EQ(g_modeCalls.size(), 2u);

  Bytes empty = Container({});
  EXPECT_EQ(Texture_CountInContainer(empty.data()), 0u);
  Bytes noPairs = Container({Leaf("FNTH", Bytes(8, 0))});
  EXPECT_EQ(Texture_CountInContainer(noPairs.data()), 0u);
}

TEST_F(TextureTest, ABrokenPairMakesTheCountZeroAndStopsCreation) {
  TextureImage image = TextureImage_Make(3, 2, 2, 4, Gradient);
  std::vector<KxffChunk> good;
  TextureChunks_Append(good, image);
  // The factors give a pitch of 8 * 8 / 8 = 8, as in the image, so its two rows need 16 bytes of
  // BODY; the last case below offers 15.
  Bytes texh = TexhPayload_Write(image, (u16)image.pitch, 8);
  // In the first case the second TEXH and its BODY would form a good pair, but the TEXH before
  // them has no BODY right behind it, and that alone makes the result 0.
  struct Case {
    const char* what;
    std::vector<KxffChunk> tail;
  } cases[] = {
      {"TEXH followed by TEXH",
       {Leaf("TEXH", texh), Leaf("TEXH", texh), Leaf("BODY", image.pixels)}},
      {"TEXH last", {Leaf("TEXH", texh)}},
      {"BODY without payload", {Leaf("TEXH", texh), Leaf("BODY", {})}},
      {"TEXH without payload", {Leaf("TEXH", {}), Leaf("BODY", image.pixels)}},
      {"TEXH payload cut",
       {Leaf("TEXH", Bytes(texh.begin(), texh.end() - 1)), Leaf("BODY", image.pixels)}},
      {"BODY shorter than its pixels",
       {Leaf("TEXH", texh), Leaf("BODY", Bytes(image.pixels.begin(), image.pixels.end() - 1))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The broken pair comes after a good one.
    std::vector<KxffChunk> children = good;
    children.insert(children.end(), c.tail.begin(), c.tail.end());
    Bytes font = Container(children);
    EXPECT_EQ(Texture_CountInContainer(font.data()), 0u);
    g_modeCalls.clear();
    // There is room for more records than there are textures, so the limit is not what stops
    // creation.
    TextureRecord made[3] = {};
    // A result of 0 does not mean that no record was filled: made[0] already holds the texture of
    // the good pair.
    EXPECT_EQ(Texture_CreateFromContainer(font.data(), made, 3, nullptr), 0u);
    // The texture made before the broken pair stays made.
    EXPECT_EQ(g_modeCalls.size(), 2u);
  }
}

}  // namespace
