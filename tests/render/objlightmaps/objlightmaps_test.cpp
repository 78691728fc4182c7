// Object light maps: the stored ".olm" checked whole against its mesh, stored maps used in place
// or computed white ones in their stead, the numbering of a task's entries, its name and the
// resource file's lifetime, and the bound of the registry.
#include <algorithm>
#include <cstring>

#include "render/objectdraw.h"
#include "render/objlightmaps/olm.h"
#include "tests/render/objlightmaps/lightmap_fixture.h"

namespace {

TEST(OlmCheck, AStoredMapIsUsedOnlyWhenCurrentAndWhole) {
  const TimeStamp mesh{2000, 1, 1, 0, 0, 0, 0};
  const OlmPartSize parts[2] = {{4, 2}, {1, 1}};
  auto base = [] {
    OlmDesc d;
    d.parts = {{4, 2, std::vector<u32>(8, 1)}, {1, 1, {2}}};
    return d;
  };
  struct Case {
    const char* what;
    OlmDesc desc;
    int cut;  // bytes taken off (negative: added)
    f32 version;
    OlmStatus want;
  };
  std::vector<Case> cases;
  cases.push_back({"current", base(), 0, 0.1f, OlmStatus::Current});
  {
    OlmDesc d = base();
    d.tag = 0x12345678;
    cases.push_back({"foreign tag", d, 0, 0.1f, OlmStatus::Foreign});
  }
  cases.push_back({"another version", base(), 0, 0.1000001f, OlmStatus::Version});
  {
    OlmDesc d = base();
    std::memcpy(d.stamp, &mesh, sizeof mesh);
    cases.push_back({"stamp equal to the mesh's", d, 0, 0.1f, OlmStatus::Older});
    d.stamp[0] = 1999;
    cases.push_back({"older stamp", d, 0, 0.1f, OlmStatus::Older});
  }
  {
    OlmDesc d = base();
    d.parts.pop_back();
    cases.push_back({"fewer parts", d, 0, 0.1f, OlmStatus::PartCount});
  }
  {
    OlmDesc d = base();
    d.parts[0] = {2, 4, std::vector<u32>(8, 1)};
    cases.push_back({"part of another shape", d, 0, 0.1f, OlmStatus::PartSize});
    d.parts[0] = {0, 2, {}};
    cases.push_back({"part of no width", d, 0, 0.1f, OlmStatus::PartSize});
    d.parts[0] = {-4, -2, {}};
    cases.push_back({"negative part size", d, 0, 0.1f, OlmStatus::PartSize});
  }
  cases.push_back({"one texel short", base(), 4, 0.1f, OlmStatus::Size});
  cases.push_back({"one byte long", base(), -1, 0.1f, OlmStatus::Size});
  cases.push_back({"part records cut", base(), 40, 0.1f, OlmStatus::Short});
  cases.push_back({"header cut", base(), 150, 0.1f, OlmStatus::Short});
  for (const Case& c : cases) {
    const Bytes b = OlmFile_Write(c.desc);
    // Copied into a block of exactly the size looked at, so that a read past it shows.
    const size_t keep = c.cut > 0 ? b.size() - std::min(b.size(), size_t(c.cut)) : b.size();
    std::vector<u8> exact(b.begin(), b.begin() + std::ptrdiff_t(keep));
    if (c.cut < 0) exact.push_back(0);
    EXPECT_EQ(Olm_Check(exact.data(), u32(exact.size()), c.version, mesh, parts, 2), c.want)
        << c.what << ": " << Olm_StatusText(Olm_Check(exact.data(), u32(exact.size()), c.version, mesh, parts, 2));
  }
  EXPECT_EQ(Olm_ImageSize(parts, 2), 60u + 88u + 4u * 9u);
  const OlmPartSize empty[1] = {{0, 3}};
  EXPECT_EQ(Olm_ImageSize(empty, 1), 0u);
}

using LightmapTest = LightmapFixture;

TEST_F(LightmapTest, AStoredMapIsUsedInPlaceAndAStaleOneIsComputedWhite) {
  Mesh* mesh = LoadMesh("lmquad", LightmapQuad());
  PutMap("obj00004_00002.olm", StoredFor());
  LightmapCounters c{};
  ObjectLightmap* m = Lightmap_LoadOrCompute(mesh, 0, 4096.0f, "obj00004", 2, false, &c);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->loaded, 1u);
  EXPECT_EQ(m->texelMaps, nullptr);
  ASSERT_EQ(m->partCount, 1u);
  EXPECT_EQ(m->parts[0].width, 4);
  // The texels are the resource's own bytes, right after the header and part record.
  EXPECT_EQ(reinterpret_cast<const u8*>(m->parts[0].texels), static_cast<const u8*>(m->image) + 60 + 44);
  EXPECT_EQ(m->parts[0].texels[15], 0xFF336699u);
  EXPECT_EQ(c.nextId, 7u);  // the stored counts go to the running counters
  EXPECT_EQ(c.flagged, 2u);
  ObjectLightmap_Free(m);
  EXPECT_FALSE(Resource_IsLoaded("MISSION:lightmaps/obj00004_00002.olm"));

  // Forced: computed, the stored map left alone.
  m = Lightmap_LoadOrCompute(mesh, 0, 4096.0f, "obj00004", 2, true, &c);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->loaded, 0u);
  ObjectLightmap_Free(m);

  // Stale ones: each is released and a white map of version 0.1 takes its place.
  OlmDesc equal = StoredFor();
  equal.stamp[0] = 2000;
  OlmDesc older = StoredFor();
  older.stamp[0] = 1990;
  OlmDesc otherVersion = StoredFor();
  otherVersion.version = 0.2f;
  OlmDesc otherSize = StoredFor(8, 2);
  for (const OlmDesc& d : {equal, older, otherVersion, otherSize}) {
    PutMap("obj00004_00003.olm", d);
    m = Lightmap_LoadOrCompute(mesh, 0, 4096.0f, "obj00004", 3, false, &c);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->loaded, 0u);
    ASSERT_NE(m->texelMaps, nullptr);
    EXPECT_NE(m->texelMaps[0], nullptr);
    const u8* image = static_cast<const u8*>(m->image);
    f32 version;
    std::memcpy(&version, image + 4, 4);
    EXPECT_EQ(version, 0.1f);
    for (int t = 0; t < 16; ++t) EXPECT_EQ(m->parts[0].texels[t], 0xFFFFFFFFu);
    EXPECT_FALSE(Resource_IsLoaded("MISSION:lightmaps/obj00004_00003.olm"));
    ObjectLightmap_Free(m);
  }
  // A mesh without light-map data has no map.
  MeshDesc rigid = LightmapQuad();
  rigid.format = MeshFormat_Rigid;
  for (MeshPart& p : rigid.render->parts) p.lightMapSlot = kMeshNoSlot;
  rigid.render->lightMaps.clear();
  EXPECT_EQ(Lightmap_LoadOrCompute(LoadMesh("plainquad", rigid), 0, 4096.0f, "obj00004", 0, false, &c), nullptr);
}

TEST_F(LightmapTest, EntriesAreNumberedInListOrderAndKeptWhileTheModelStays) {
  Mesh* fine = LoadMesh("lmfine", LightmapQuad(1.0f, 4, 4));
  Mesh* coarse = LoadMesh("lmcoarse", LightmapQuad(1.0f, 2, 2));
  PutMap("obj00003_00001.olm", StoredFor(2, 2, 0xFF102030u));
  RigidDynCubeObj* owner = Owner({fine, coarse});
  LightmapInfo* l = Info(&owner->dyn.qobj.task, "obj00003");
  Apply(l);
  ASSERT_NE(l->partList, nullptr);
  ASSERT_EQ(l->partList->count, 2u);
  const LightmapPartListEntry* e = l->partList->entries;
  EXPECT_EQ(owner->lightMaps, e);
  ASSERT_NE(e[0].map, nullptr);
  ASSERT_NE(e[1].map, nullptr);
  EXPECT_EQ(e[0].map->loaded, 0u);  // no obj00003_00000.olm: computed
  EXPECT_EQ(e[1].map->loaded, 1u);  // the coarser level's stored map
  EXPECT_EQ(e[1].map->parts[0].texels[0], 0xFF102030u);
  EXPECT_EQ(l->texelTotal, 16 + 4);
  // The computed map's texels all cover the quad; the stored map adds its stored counts.
  EXPECT_EQ(l->texelIdTotal, 16u + 7u);
  // The objects got their maps downloaded at once: both levels' parts, once.
  EXPECT_EQ(e[0].downloaded, 1u);
  EXPECT_EQ(g_lightmapDownloads, 2u);
  QTask_Call(&owner->dyn.qobj.task, ObjectDrawEvent_LightmapPrepare(), nullptr);
  EXPECT_EQ(g_lightmapDownloads, 2u);

  // Applying again with the same model keeps everything.
  ObjectLightmap* before[2] = {e[0].map, e[1].map};
  Apply(l);
  EXPECT_EQ(l->partList->entries[0].map, before[0]);
  EXPECT_EQ(l->partList->entries[1].map, before[1]);
  EXPECT_EQ(l->partList->entries[0].downloaded, 1u);
  EXPECT_EQ(g_lightmapDownloads, 2u);
  // A rebuild request makes the maps anew.
  l->rebuild = 1;
  Apply(l);
  ASSERT_NE(l->partList, nullptr);
  EXPECT_EQ(l->partList->entries[1].map->loaded, 0u);  // forced: computed
  EXPECT_EQ(l->rebuild, 0u);

  // Deleting the task frees the list and the owner's pointer to it.
  QTask_Delete(&l->task);
  EXPECT_EQ(owner->lightMaps, nullptr);
  EXPECT_EQ(LightmapInfo_GetCount(), 0u);
}

TEST_F(LightmapTest, NamesAreTheFirstFreeAndStayInsideTheFolder) {
  PutMap("obj00000_00000.olm", StoredFor());
  PutMap("obj00001_00000.olm", StoredFor());
  LightmapInfo* a = Info(nullptr);
  EXPECT_STREQ(a->name, "obj00002");
  LightmapInfo* b = Info(nullptr);
  EXPECT_STREQ(b->name, "obj00003");
  // A level's name replaces the chosen one; one that is not a plain name is replaced again.
  for (const char* bad : {"../../x", "a/b", "C:evil", "..", "", "sp ace"}) {
    std::snprintf(b->name, sizeof b->name, "%s", bad);
    Apply(b);
    EXPECT_TRUE(Lightmap_IsPlainName(b->name)) << bad;
    EXPECT_EQ(std::strncmp(b->name, "obj", 3), 0) << bad;
    ASSERT_EQ(catcher->Warnings().size(), 1u) << bad;
    EXPECT_NE(catcher->Warnings()[0].find("not a plain name"), std::string::npos);
    catcher->ClearWarnings();
  }
  std::snprintf(b->name, sizeof b->name, "%s", "obj00000");
  Apply(b);
  EXPECT_STREQ(b->name, "obj00000");
  EXPECT_TRUE(catcher->Warnings().empty());
  // The taken numbers come from texts that contain the candidate anywhere.
  std::snprintf(a->name, sizeof a->name, "%s", "xobj00004y");
  std::snprintf(b->name, sizeof b->name, "%s", "obj00003");
  EXPECT_STREQ(Info(nullptr)->name, "obj00002");
  LightmapInfo* d = Info(nullptr);
  EXPECT_STREQ(d->name, "obj00005");
}

TEST_F(LightmapTest, TheResourceFileLivesAsLongAsSomeTaskAndServesItsMaps) {
  // The container's entries are named as MISSION: resolves them (LOCAL:mission/ here).
  const std::string res = "mission/lightmaps/lightmaps.res";
  ASSERT_TRUE(Bytes_WriteFile(
      res, IresWriter_Build({IresWriter_Body("LOCAL:mission/lightmaps/obj00009_00000.olm", OlmFile_Write(StoredFor()))})));
  Mesh* mesh = LoadMesh("lmquad", LightmapQuad());
  RigidDynCubeObj* owner = Owner({mesh});
  LightmapInfo* stored = Info(&owner->dyn.qobj.task, "obj00009");
  Apply(stored);
  ASSERT_NE(stored->partList, nullptr);
  ASSERT_NE(stored->partList->entries[0].map, nullptr);
  EXPECT_EQ(stored->partList->entries[0].map->loaded, 1u);
  EXPECT_EQ(stored->partList->entries[0].map->parts[0].texels[0], 0xFF336699u);
  QTask_Delete(&stored->task);
  EXPECT_FALSE(Resource_IsLoaded(Lightmap_GetResourcePath()));

  LightmapInfo* a = Info(nullptr);
  EXPECT_TRUE(Resource_IsLoaded(Lightmap_GetResourcePath()));
  LightmapInfo* b = Info(nullptr);
  QTask_Delete(&a->task);
  tasks.erase(tasks.begin());
  EXPECT_TRUE(Resource_IsLoaded(Lightmap_GetResourcePath()));
  QTask_Delete(&b->task);
  tasks.clear();
  EXPECT_FALSE(Resource_IsLoaded(Lightmap_GetResourcePath()));
  Info(nullptr);
  EXPECT_TRUE(Resource_IsLoaded(Lightmap_GetResourcePath()));
}

TEST_F(LightmapTest, OutsideAMissionEveryMapIsComputed) {
  // A tool that reads a level has no MISSION: folder: no resource file, no stored map, no
  // folder to list, and no error.
  FS_RemoveAlias("MISSION:");
  Mesh* mesh = LoadMesh("lmquad", LightmapQuad());
  RigidDynCubeObj* owner = Owner({mesh});
  LightmapInfo* l = Info(&owner->dyn.qobj.task);
  EXPECT_STREQ(l->name, "obj00000");
  Apply(l);
  ASSERT_NE(l->partList, nullptr);
  ASSERT_NE(l->partList->entries[0].map, nullptr);
  EXPECT_EQ(l->partList->entries[0].map->loaded, 0u);
}

TEST_F(LightmapTest, TheRegistryHoldsAThousand) {
  for (u32 i = 0; i < kLightmapInfoMax; ++i) Info(nullptr);
  EXPECT_EQ(LightmapInfo_GetCount(), kLightmapInfoMax);
  const std::string fatal = CatchFatalAbandoning([] { QTask_New(nullptr, LightmapInfo_GetTypeId(), nullptr); });
  EXPECT_NE(fatal.find("Too many LightmapInfo objects"), std::string::npos) << fatal;
  EXPECT_NE(fatal.find("the light-map registry holds 1000"), std::string::npos) << fatal;
}

}  // namespace
