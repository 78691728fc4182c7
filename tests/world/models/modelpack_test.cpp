/*
 * Checks how packs are loaded, linked, looked up and freed, and how damaged ones are refused. Each
 * pack is described in memory, written below the working directory and loaded through the current
 * models path; the recording render mode then shows which textures, palettes and meshes were made
 * or released, and in what order. An instance reaches its textures through GTT entries, and
 * indices from 8192 up lead outside the pack's plain numbering. Packs form a list in load order,
 * which decides both name lookups and what those high indices mean. The last tests check the chunk
 * search and list access on their own.
 */
#include <algorithm>

#include "core/util/iff.h"
#include "tests/world/models/models_fixture.h"

namespace {

using ModelPackTest = ModelsTest;

u32 Red(u32, u32) { return 0xFFFF0000u; }

Bytes Tex() { return TextureFile_WriteV11(TextureImage_Make(3, 2, 2, 4, Red)); }
Bytes Pal() { return PaletteFile_Write(PaletteColours{}, 0); }

// Two meshes, two textures, a palette and three instances over three GTT entries.
ModelPackFiles CommonPack() {
  ModelPackFiles f;
  f.pack.meshes = {"c_box", "c_ball"};
  f.pack.textures = {"wood", "stone"};
  f.pack.palettes = {"pal"};
  // A GTT entry pairs a texture index with a palette index. Palette -1 means none, 0 is the first
  // PALF palette, and 8192 is the palette that belongs to texture 0.
  f.pack.gtt = {{1, -1}, {0, 0}, {1, 8192}};
  // The numbers in braces are GTT entries, not textures. ghost_1 asks for mesh 7 of two, which
  // loads without an error.
  f.pack.instances = {{"box_1", 0, {0, 1}}, {"ball_1", 1, {2}}, {"ghost_1", 7, {}}};
  f.meshes["c_box"] = MeshFile_Write(MeshDesc{});
  MeshDesc ball;
  ball.modelRadius = 5;
  f.meshes["c_ball"] = MeshFile_Write(ball);
  f.textures["wood"] = Tex();
  // This is the eight-bit texture: the recorder marks its palette as in use, so freeing the pack
  // has a texture palette to release.
  f.textures["stone"] = TextureFile_WriteV11(TextureImage_Make(1, 2, 2, 1, [](u32, u32) { return 0u; }));
  f.palettes["pal"] = Pal();
  return f;
}

TEST_F(ModelPackTest, LoadReadsEverythingThePackNamesAndBuildsItsInstances) {
  Models_SetPath("LOCAL:common/");
  PutPack("common/", "common", CommonPack());
  ModelPack* pack = ModelPack_Load("common");
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(ModelPack_GetFirst(), pack);
  EXPECT_EQ(pack->textureCount, 2);
  EXPECT_EQ(pack->paletteCount, 1);
  EXPECT_EQ(List_Count(&pack->meshes), 2u);
  EXPECT_EQ(List_Count(&pack->instances), 3u);
  EXPECT_EQ(Count("AllocTexture"), 2u);
  EXPECT_EQ(Count("AllocPalette"), 1u);
  EXPECT_EQ(Count("LoadModel"), 2u);
  // The texture container is released once its textures are made; the models stay.
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:common/textures/common.res"));
  EXPECT_TRUE(Resource_IsLoaded("LOCAL:common/models/common.res"));
  EXPECT_TRUE(Resource_IsLoaded("LOCAL:common/common.mtp"));

  ModelInstance* box = ModelPack_FindInstance("box_1");
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->name, "box_1");
  EXPECT_EQ(box->mesh, reinterpret_cast<Mesh*>(List_GetNth(&pack->meshes, 0)));
  ASSERT_EQ(box->parts, 2u);
  // Slot 0 goes through GTT entry 0 to texture 1, and slot 1 through entry 1 to texture 0 with
  // palette 0. The crossed order shows that the table is really followed.
  EXPECT_EQ(box->textures[0], &pack->textures[1]);
  EXPECT_EQ(box->textures[1], &pack->textures[0]);
  EXPECT_EQ(box->palettes[0], nullptr);
  EXPECT_EQ(box->palettes[1], &pack->palettes[0]);
  ModelInstance* ball = ModelPack_FindInstance("ball_1");
  EXPECT_EQ(ball->mesh, reinterpret_cast<Mesh*>(List_GetNth(&pack->meshes, 1)));
  // Entry 2 holds palette 8192, and 8192 - 8192 = 0 picks the first texture palette, not the PALF
  // one.
  EXPECT_EQ(ball->palettes[0], &pack->texturePalettes[0]);
  // A mesh index past the list gives an instance without a mesh.
  EXPECT_EQ(ModelPack_FindInstance("ghost_1")->mesh, nullptr);
  // Instance names are matched with regard to case.
  EXPECT_EQ(ModelPack_FindInstance("Box_1"), nullptr);

  g_modelCalls.clear();
  // The pack's arrays go with it, so their addresses are kept here for comparing with the recorded
  // calls; they are not read through afterwards.
  const TextureRecord* textures = pack->textures;
  const PaletteRecord* texturePalettes = pack->texturePalettes;
  ModelPack_Free(pack);
  std::vector<std::string> order;
  for (const ModelCall& c : g_modelCalls) order.push_back(c.method);
  // The PALF palette, the texture palette the eight-bit texture filled, the textures from the
  // last, the meshes from the last.
  EXPECT_EQ(order, (std::vector<std::string>{"DeAllocPalette", "DeAllocPalette", "DeAllocTexture", "DeAllocTexture",
                                             "UnloadModel", "UnloadModel"}));
  // Only stone, texture 1, is eight-bit, so texture palette 1 is the one released and palette 0 is
  // skipped.
  EXPECT_EQ(g_modelCalls[1].record, &texturePalettes[1]);
  EXPECT_EQ(g_modelCalls[2].record, &textures[1]);
  EXPECT_EQ(ModelPack_GetFirst(), nullptr);
  EXPECT_EQ(ModelPack_FindInstance("box_1"), nullptr);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:common/models/common.res"));
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:common/common.mtp"));
}

TEST_F(ModelPackTest, IndicesFrom8192AddressTheFirstPack) {
  Models_SetPath("LOCAL:common/");
  PutPack("common/", "common", CommonPack());
  // The load order matters: common has to be the first pack for the level's high indices to reach
  // it.
  ModelPack* common = ModelPack_Load("common");

  ModelPackFiles level;
  level.pack.meshes = {"l_house"};
  level.pack.textures = {"brick"};
  // Entry 0 is texture 8192 - 8192 = 0 of the first pack; entry 1 is the level's own brick.
  level.pack.gtt = {{8192, -1}, {0, -1}};
  // Mesh 8193 is mesh 1 of the first pack, c_ball. box_1 repeats a name that common already uses.
  level.pack.instances = {{"house_1", 8193, {0, 1}}, {"box_1", 0, {1}}};
  level.meshes["l_house"] = MeshFile_Write(MeshDesc{});
  level.textures["brick"] = Tex();
  Models_SetPath("LOCAL:level/");
  PutPack("level/", "level", level);
  ModelPack* pack = ModelPack_Load("level");

  ModelInstance* house = ModelPack_FindInstance("house_1");
  ASSERT_NE(house, nullptr);
  EXPECT_EQ(house->mesh, reinterpret_cast<Mesh*>(List_GetNth(&common->meshes, 1)));
  EXPECT_EQ(house->textures[0], &common->textures[0]);
  EXPECT_EQ(house->textures[1], &pack->textures[0]);
  // Both packs hold box_1: the pack loaded first wins.
  EXPECT_EQ(ModelPack_FindInstance("box_1"), reinterpret_cast<ModelInstance*>(List_First(&common->instances)));

  VirModel* model = VirModel_FindOrAdd("house_1");
  ASSERT_NE(model, nullptr);
  // The model outlives the pack and stays readable; freeing the pack only takes its instance out
  // of the levels.
  ModelPack_Free(pack);
  EXPECT_EQ(model->levelCount, 0);  // only the level pack held it
  // common goes last because house_1 pointed at its mesh and texture.
  ModelPack_Free(common);
}

TEST_F(ModelPackTest, AnimationsAndShadowMeshesLoadFromTheirPaths) {
  ModelPackFiles f;
  f.pack.anims = {"walk"};
  f.pack.shadowMeshes = {"s_box"};
  ShadowMeshDesc shadow;
  shadow.records.push_back({0, 0, 0});
  f.shadows["s_box"] = ShadowMeshFile_Write(shadow);
  Models_SetPath("LOCAL:lvl/");
  PutPack("lvl/", "p", f);
  // Both copies are deliberately not IFF. The loader only warns about them, and the path in the
  // warning tells which of the two it opened.
  Put("lvl/anims/walk.iff", Bytes_Of("not iff"));
  Put("common/anims/walk.iff", Bytes_Of("not iff"));

  ModelPack* pack = ModelPack_Load("p");
  ASSERT_EQ(errors_.Warnings().size(), 1u);
  EXPECT_NE(errors_.Warnings()[0].find("File LOCAL:lvl/anims/walk.iff is not IFF file."), std::string::npos);
  EXPECT_EQ(List_Count(&pack->shadowMeshes), 1u);
  // No textures: the arrays stay null.
  EXPECT_EQ(pack->textures, nullptr);
  EXPECT_EQ(pack->texturePalettes, nullptr);
  EXPECT_EQ(pack->palettes, nullptr);
  ModelPack_Free(pack);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:lvl/models/s_box.mef"));

  // Old warnings are dropped so that the count of one below belongs to the second load.
  errors_.ClearWarnings();
  // Only the animations move to this path; the pack itself is still found below lvl/. Until this
  // call they were read from the models path as well.
  Anims_SetPath("LOCAL:common/");
  pack = ModelPack_Load("p");
  ASSERT_EQ(errors_.Warnings().size(), 1u);
  EXPECT_NE(errors_.Warnings()[0].find("File LOCAL:common/anims/walk.iff is not IFF file."), std::string::npos);
  ModelPack_Free(pack);
}

TEST_F(ModelPackTest, WithoutTexturesEveryTextureIndexGivesNone) {
  ModelPackFiles f = SimplePack({"a_1"}, "m");
  // Texture 5 and palette 3 do not exist, yet the pack loads: the refusal of a texture index past
  // the textures does not apply to a pack that has none.
  f.pack.gtt = {{0, -1}, {5, 3}};
  f.pack.instances[0].gtt = {0, 1};
  PutPack("", "p", f);
  ModelPack* pack = ModelPack_Load("p");
  ModelInstance* a = ModelPack_FindInstance("a_1");
  ASSERT_EQ(a->parts, 2u);
  EXPECT_EQ(a->textures[0], nullptr);
  EXPECT_EQ(a->textures[1], nullptr);
  EXPECT_EQ(a->palettes[1], nullptr);
  ModelPack_Free(pack);
}

TEST_F(ModelPackTest, ShutdownFreesThePacksFromTheLast) {
  PutPack("", "p", SimplePack({"a_1"}, "pm"));
  PutPack("", "q", SimplePack({"b_1"}, "qm"));
  ModelPack_Load("p");
  ModelPack_Load("q");
  // The loads above made calls of their own; from here on only the shutdown is recorded.
  g_modelCalls.clear();
  Models_Shutdown();
  // The methods go first, so the meshes are freed without render-mode calls.
  EXPECT_TRUE(g_modelCalls.empty());
  EXPECT_EQ(ModelPack_GetFirst(), nullptr);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:p.mtp"));
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:q.mtp"));
  // The module is started again because the fixture's TearDown shuts it down once more.
  Models_Init();
}

TEST_F(ModelPackTest, MalformedPacksAreRefusedBeforeAnythingLoads) {
  // Edits the description before it is written, for faults that the writer can still express, such
  // as a left-out chunk or a wrong index.
  auto with = [](auto edit) {
    ModelPackFiles f = CommonPack();
    edit(f.pack);
    return ModelPackFile_Write(f.pack);
  };
  // Edits the finished chunk payloads instead, for counts and sizes that disagree with the data;
  // the image is then built around the changed chunks.
  auto withChunks = [](auto edit) {
    std::vector<PackChunk> c = ModelPackFile_Chunks(CommonPack().pack);
    edit(c);
    return PackImage_Build(Iff_MakeId("MTP "), c);
  };
  // The chunk has to be present, since the search result is used without a check. The payload
  // comes back by reference so that edits reach the vector.
  auto chunk = [](std::vector<PackChunk>& c, const char (&id)[5]) -> Bytes& {
    const u32 want = Iff_MakeId(id);
    return std::find_if(c.begin(), c.end(), [&](const PackChunk& k) { return k.id == want; })->payload;
  };
  // Four bytes are cut from the end while the header keeps its size, so the FORM claims more than
  // the file holds.
  Bytes formPastEnd = with([](ModelPackDesc&) {});
  formPastEnd.resize(formPastEnd.size() - 4);

  // The indices sit just past their limits: GTT index 3 with entries 0 to 2, texture 2 with
  // textures 0 and 1, and 8194, which is 2 counted from 8192. Each message names the check that
  // has to stop the load.
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } kCases[] = {
      {"not FORM", Bytes_Of("MROF0000"), "not a FORM image"},
      {"FORM past the end", formPastEnd, "FORM size past the end of the file"},
      {"no VNAM", with([](ModelPackDesc& p) { p.omit = {Iff_MakeId("VNAM")}; }), "no VNAM chunk"},
      {"no INST", with([](ModelPackDesc& p) { p.omit = {Iff_MakeId("INST")}; }), "no INST chunk"},
      {"no GTT", with([](ModelPackDesc& p) { p.omit = {Iff_MakeId("GTT ")}; }), "no GTT chunk"},
      {"no MODS", with([](ModelPackDesc& p) { p.omit = {Iff_MakeId("MODS")}; }), "bad MODS chunk"},
      {"no TEXF", with([](ModelPackDesc& p) { p.omit = {Iff_MakeId("TEXF")}; }), "bad TEXF chunk"},
      {"no PALF", with([](ModelPackDesc& p) { p.omit = {Iff_MakeId("PALF")}; }), "bad PALF chunk"},
      {"GTT index", with([](ModelPackDesc& p) { p.instances[0].gtt = {3}; }), "GTT index past the GTT entries"},
      {"texture index", with([](ModelPackDesc& p) { p.gtt[0].texture = 2; }), "texture index past the textures"},
      {"first pack's texture", with([](ModelPackDesc& p) { p.gtt[0].texture = 8194; }),
       "texture index past the textures"},
      {"INST short", withChunks([&](std::vector<PackChunk>& c) { chunk(c, "INST").resize(12); }),
       "INST shorter than VNAM's instances"},
      {"part count", withChunks([&](std::vector<PackChunk>& c) { Bytes_PutU32(chunk(c, "INST"), 4, 1000000); }),
       "INST shorter than VNAM's instances"},
      {"VNAM count", withChunks([&](std::vector<PackChunk>& c) { Bytes_PutU32(chunk(c, "VNAM"), 0, 0x40000000); }),
       "bad VNAM chunk"},
      {"VNAM name", withChunks([&](std::vector<PackChunk>& c) { chunk(c, "VNAM").pop_back(); }), "bad VNAM chunk"},
      {"MODS count", withChunks([&](std::vector<PackChunk>& c) { Bytes_PutU32(chunk(c, "MODS"), 0, 3); }),
       "bad MODS chunk"},
      {"short TEXF", withChunks([&](std::vector<PackChunk>& c) { chunk(c, "TEXF").resize(2); }), "bad TEXF chunk"},
  };
  Models_SetPath("LOCAL:common/");
  // The complete pack is written once, so its containers and palette are in place and only the
  // .mtp file differs between the cases.
  PutPack("common/", "common", CommonPack());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Put("common/common.mtp", c.file);
    g_modelCalls.clear();
    EXPECT_EQ(CatchFatal([] { ModelPack_Load("common"); }),
              std::string("Model pack 'LOCAL:common/common.mtp' is corrupt: ") + c.message + ".");
    // No recorded call means that the pack was checked whole before a texture, palette or mesh was
    // made.
    EXPECT_TRUE(g_modelCalls.empty());
    // All cases share one path, so the resource is dropped before the next case writes its file
    // there.
    Resource_Remove("LOCAL:common/common.mtp");
    EXPECT_EQ(ModelPack_GetFirst(), nullptr);
  }
}

TEST_F(ModelPackTest, PathsLongerThanTheirBuffersAreFatal) {
  // "LOCAL:" and 121 letters make 127 characters, 128 bytes with the terminator, which is the
  // longest path that fits. One more character is fatal.
  const std::string path = "LOCAL:" + std::string(121, 'a');
  EXPECT_EQ(CatchFatal([&] { Models_SetPath(path.c_str()); }), "<no fatal error>");
  const std::string longer = path + "/";
  EXPECT_EQ(CatchFatal([&] { Anims_SetPath(longer.c_str()); }), "Models path too long: '" + longer + "'");
  Models_SetPath("");
}

TEST(ModelPackIff, FindChunkStopsAtTheFormEnd) {
  Bytes image = PackImage_Build(Iff_MakeId("MTP "), {{Iff_MakeId("ODD "), Bytes(5, 1)}, {Iff_MakeId("NEXT"), Bytes(4, 2)}});
  u32 size = 0;
  u8* next = Iff_FindChunk(image.data(), Iff_MakeId("NEXT"), &size);
  ASSERT_NE(next, nullptr);
  // The file header takes 12 bytes, the first chunk header 8, its 5-byte payload 8 with padding,
  // and the second header 8, so the payload starts at byte 36.
  EXPECT_EQ(next, image.data() + 12 + 8 + 8 + 8);  // the odd payload is padded to 8
  EXPECT_EQ(size, 4u);
  // The size pointer may be null when the caller does not need the size.
  EXPECT_EQ(Iff_FindChunk(image.data(), Iff_MakeId("NONE"), nullptr), nullptr);
  // A FORM that ends inside the second chunk hides it.
  image[7] = (u8)(image[7] - 4);
  // Byte 7 is the low byte of the big-endian FORM size. The chunk's bytes are still in the image,
  // so the search has to go by the FORM's end.
  EXPECT_EQ(Iff_FindChunk(image.data(), Iff_MakeId("NEXT"), nullptr), nullptr);
}

TEST(ModelPackList, GetNthCountsFromZero) {
  List list;
  List_Init(&list);
  ListNode a{}, b{};
  EXPECT_EQ(List_GetNth(&list, 0), nullptr);
  List_AddTail(&list, &a);
  List_AddTail(&list, &b);
  EXPECT_EQ(List_GetNth(&list, 0), &a);
  EXPECT_EQ(List_GetNth(&list, 1), &b);
  // An index equal to the count gives null, as does index 0 of an empty list.
  EXPECT_EQ(List_GetNth(&list, 2), nullptr);
}

}  // namespace
