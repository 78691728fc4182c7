/*
 * Exercises the table of named model records: how a name chains to the names that follow it as
 * levels of detail, when records are made, linked and unlinked, and what happens when the table is
 * rewound or full. The tests put a pack together in memory, load it, and then look names up,
 * because FindOrAdd gives a record only for a name that a loaded pack can supply. Add reserves a
 * record without any pack, and Find falls back to the record "missing" where FindOrAdd returns
 * null.
 */
#include <string>

#include "tests/world/models/models_fixture.h"

namespace {

using VirModelTest = ModelsTest;

TEST_F(VirModelTest, ChainsFollowTheNamesLastCharacter) {
  // x_9 continues with ':'; barrel_1 stops at the gap before barrel_3.
  PutPack("", "p", SimplePack({"a_1", "a_2", "a_3", "x_9", "x_:", "barrel_1", "barrel_3", "b_1", "b_2",
                               "b_3", "b_4", "b_5", "b_6"},
                              "m"));
  ModelPack* pack = ModelPack_Load("p");
  ASSERT_NE(pack, nullptr);

  VirModel* a1 = VirModel_FindOrAdd("a_1");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->levelCount, 3);
  EXPECT_EQ(a1->lod[0], ModelPack_FindInstance("a_1"));
  EXPECT_EQ(a1->lod[1], ModelPack_FindInstance("a_2"));
  EXPECT_EQ(a1->lod[2], ModelPack_FindInstance("a_3"));
  VirModel* a2 = VirModel_FindOrAdd("a_2");
  ASSERT_NE(a2, nullptr);
  EXPECT_NE(a2, a1);
  EXPECT_EQ(a2->levelCount, 2);
  EXPECT_EQ(VirModel_FindOrAdd("a_1"), a1);

  // b_1 has six consecutive names but 5 levels, so a chain is capped at five; b_2 to b_6 are
  // exactly five.
  const struct {
    const char* name;
    i16 levels;
  } kChains[] = {{"x_9", 2}, {"barrel_1", 1}, {"b_1", 5}, {"b_2", 5}};
  for (const auto& c : kChains) {
    SCOPED_TRACE(c.name);
    VirModel* m = VirModel_FindOrAdd(c.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->levelCount, c.levels);
    EXPECT_STREQ(m->name, c.name);
  }
  // One record for each distinct name asked for: a_1, a_2, x_9, barrel_1, b_1 and b_2. Names
  // reached only as levels take no record.
  EXPECT_EQ(VirModel_GetCount(), 6u);
}

TEST_F(VirModelTest, ReservedRecordsLinkWhenAPackLoadsAndUnlinkWhenItIsFreed) {
  VirModel* sky = VirModel_Add("Sky_1");
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(VirModel_Add(nullptr), nullptr);
  EXPECT_EQ(sky->levelCount, 0);
  // A reserved record without levels is not handed out, and the null name above took no slot, so
  // the base count is 1.
  EXPECT_EQ(VirModel_FindOrAdd("Sky_1"), nullptr);
  EXPECT_EQ(VirModel_SetBaseCount(), 1u);

  PutPack("", "p", SimplePack({"Sky_1", "Sky_2"}, "m"));
  ModelPack* pack = ModelPack_Load("p");
  EXPECT_EQ(sky->levelCount, 2);
  EXPECT_EQ(VirModel_FindOrAdd("Sky_1"), sky);
  // Set by hand so that the check after the free shows unlinking clears it along with the levels.
  sky->explicitDistances = 1;

  ModelPack_Free(pack);
  EXPECT_EQ(sky->levelCount, 0);
  EXPECT_EQ(sky->explicitDistances, 0u);
  EXPECT_EQ(VirModel_FindOrAdd("Sky_1"), nullptr);
  EXPECT_EQ(VirModel_GetCount(), 1u);
}

TEST_F(VirModelTest, UnknownNamesUseNoRecordAndFallBackToMissing) {
  PutPack("", "p", SimplePack({"tree_1"}, "m"));
  ModelPack* pack = ModelPack_Load("p");
  const u32 before = VirModel_GetCount();
  EXPECT_EQ(VirModel_FindOrAdd("rock_1"), nullptr);
  EXPECT_EQ(VirModel_FindOrAdd("rock_1"), nullptr);
  EXPECT_EQ(VirModel_Find("rock_1"), nullptr);  // no "missing" either
  EXPECT_EQ(VirModel_Find(""), nullptr);
  EXPECT_EQ(VirModel_Find(nullptr), nullptr);
  EXPECT_EQ(VirModel_GetCount(), before);
  ModelPack_Free(pack);

  PutPack("", "q", SimplePack({"missing"}, "n"));
  pack = ModelPack_Load("q");
  VirModel* missing = VirModel_Find("rock_1");
  ASSERT_NE(missing, nullptr);
  EXPECT_STREQ(missing->name, "missing");
  EXPECT_EQ(VirModel_Find("rock_2"), missing);
  EXPECT_EQ(VirModel_Find(""), nullptr);
  ModelPack_Free(pack);
}

TEST_F(VirModelTest, ResetToBaseCountDropsTheMissionsRecords) {
  VirModel_Add("Sky_1");
  VirModel_SetBaseCount();
  PutPack("", "p", SimplePack({"a_1", "b_1"}, "m"));
  ModelPack* pack = ModelPack_Load("p");
  VirModel* a = VirModel_FindOrAdd("a_1");
  // Record 0 is the reserved Sky_1. After the reset b_1 takes slot 1, so a pointer kept from
  // before it would now name another model.
  ASSERT_EQ(a, VirModel_GetRecord(1));
  VirModel_ResetToBaseCount();
  EXPECT_EQ(VirModel_GetCount(), 1u);
  // Searched for again and placed from the base upward.
  EXPECT_EQ(VirModel_FindOrAdd("b_1"), VirModel_GetRecord(1));
  EXPECT_STREQ(VirModel_GetRecord(1)->name, "b_1");
  EXPECT_EQ(VirModel_FindOrAdd("a_1"), VirModel_GetRecord(2));
  ModelPack_Free(pack);
}

TEST_F(VirModelTest, AFullTableAndOverlongNamesAreFatal) {
  for (u32 i = 0; i < MTP_nLODVirModel; ++i) ASSERT_NE(VirModel_Add(("m" + std::to_string(i)).c_str()), nullptr);
  EXPECT_EQ(CatchFatal([] { VirModel_Add("one_more"); }), "MTP_nLODVirModel >= 600");
  PutPack("", "p", SimplePack({"a_1"}, "m"));
  ModelPack* pack = ModelPack_Load("p");
  // The name is in the pack, so the lookup needs a new record and meets the same limit as Add.
  EXPECT_EQ(CatchFatal([] { VirModel_FindOrAdd("a_1"); }), "MTP_nLODVirModel >= 600");
  ModelPack_Free(pack);

  VirModel_ResetAll();
  EXPECT_EQ(CatchFatal([] { VirModel_Add("sixteen_chars_xx"); }), "VirModel name too long: 'sixteen_chars_xx'");
  // The same 16-character name that is fatal in Add is a plain failed lookup here.
  EXPECT_EQ(VirModel_FindOrAdd("sixteen_chars_xx"), nullptr);
  EXPECT_EQ(VirModel_GetCount(), 0u);
}

}  // namespace
