// Ammunition types and the ammo pouch: DefineAmmoType, the lookups by id, kind and name, the
// folder walk with its refusals, and the pouch's arithmetic with and without a maximum.
#include <cstring>
#include <vector>

#include "core/level/param_enum.h"
#include "tests/game/weapons/weapons_fixture.h"

namespace {

// Writes ammunition scripts as text, lets the module load them from the test's own data folder,
// and checks the table, the refusals and the pouch. Ammo() builds one complete DefineAmmoType call
// whose fixed texts and numbers the first test reads back, so a change here must be matched there.
// Definitions come in through AmmoType_Init or AmmoType_LoadAll, which walk the folders under
// ammo. The pouch tests need no script: they work on a local AmmoPouch that has to be cleared
// before its first use.
std::string Ammo(int id, const std::string& name, int kind, const std::string& pickup = "clip") {
  return "DefineAmmoType(" + std::to_string(id) + ", \"" + name + "\", \"short\", \"a long text\", " +
         std::to_string(kind) + ", 1.5, 255, 128, 0, 10, 20, 30, 1, \"" + pickup + "\", \"spare\");\n";
}

using AmmoTest = WeaponsTest;

TEST_F(AmmoTest, DefinitionsAreReadFromEveryFolderAtInit) {
  Write("ammo/b/ammo.qsc", Ammo(3, "AMMO_ID_RIFLE", 20, "rifleclip") + Ammo(4, "AMMO_ID_RIFLE_AP", 20));
  Write("ammo/a/ammo.qsc", Ammo(1, "AMMO_ID_PISTOL", 10));
  Write("ammo/readme.qsc", "not a folder");
  // The fixture has already run AmmoType_Init, before these files existed; starting the module
  // again makes Init itself read them.
  AmmoType_Shutdown();
  AmmoType_Init();
  ASSERT_EQ(AmmoType_GetCount(), 3u);
  const AmmoType* r = AmmoType_Find(3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ammoKind, 20);
  EXPECT_FLOAT_EQ(r->spareReal, 1.5f);
  EXPECT_EQ(r->tracerStartColour[0], 255);
  EXPECT_EQ(r->tracerStartColour[1], 128);
  EXPECT_EQ(r->tracerStartColour[2], 0);
  EXPECT_EQ(r->tracerEndColour[0], 10);
  EXPECT_EQ(r->tracerEndColour[2], 30);
  EXPECT_EQ(r->tracers, 1);
  EXPECT_STREQ(r->shortName, "short");
  EXPECT_STREQ(r->longText, "a long text");
  EXPECT_STREQ(r->pickupModel, "rifleclip");
  EXPECT_STREQ(r->spareModel, "spare");
  // Weapons of kind 20 use the first of the two in table order (folder a before b).
  EXPECT_EQ(AmmoType_FindByOtherId(20), r);
  // The argument is a kind, not an id: kind 10 belongs to id 1, and no type has kind 99.
  EXPECT_EQ(AmmoType_FindByOtherId(10), AmmoType_Find(1));
  EXPECT_EQ(AmmoType_FindByOtherId(99), nullptr);
  EXPECT_EQ(AmmoType_Find(2), nullptr);
  // The text is evaluated as a script expression, so a result does not prove that the type exists:
  // "AMMO_ID_PISTOL + 1" gives 2, an id that Find has just refused.
  struct Name {
    const char* text;
    i32 id;
  } const names[] = {{"AMMO_ID_RIFLE_AP", 4}, {"AMMO_ID_PISTOL", 1}, {"12", 12}, {"AMMO_ID_PISTOL + 1", 2}};
  for (const Name& n : names) EXPECT_EQ(AmmoType_IdFromName(n.text), n.id) << n.text;
  EXPECT_TRUE(EnumList_Matches(AmmoType_GetIdEnum(), "AMMO_ID_PISTOL"));
  // Loading again replaces the table and its constants.
  AmmoType_LoadAll();
  // Still 3 and not 6; without the replacement the second load would also meet its own names as
  // taken.
  EXPECT_EQ(AmmoType_GetCount(), 3u);
}

TEST_F(AmmoTest, MalformedDefinitionsAreRefusedNamingTheFile) {
  std::string many;
  // One more than the table's 32, with ids and names all different so that no other refusal comes
  // first.
  for (int i = 0; i < 33; ++i) many += Ammo(i, "AMMO_ID_N" + std::to_string(i), i);
  struct Case {
    // A part of the message, searched for with find, so the wording after it is left open.
    const char* what;
    std::string script;
    const char* message;
  } const cases[] = {
      {"no script", "", "AmmoType_Open(): Couldn't load script: LOCAL:ammo/x/ammo.qsc"},
      {"too few arguments", "DefineAmmoType(1, \"AMMO_ID_SHORT\", \"s\");",
       "LOCAL:ammo/x/ammo.qsc: DefineAmmoType has 3 arguments, at least 15"},
      {"taken name", Ammo(1, "AMMO_ID_A", 1) + Ammo(2, "AMMO_ID_A", 1),
       "LOCAL:ammo/x/ammo.qsc: the name AMMO_ID_A of id 2 is already"},
      {"33 types", many, "LOCAL:ammo/x/ammo.qsc: more than 32 ammunition types are defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = Refusal("ammo", "ammo.qsc", c.script, [] { AmmoType_LoadAll(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// One step on a pouch holding id 7 and what the entry of id 7 holds after it.
struct PouchStep {
  enum Op { Add, SetMax } op;
  i32 value;
  // Expected after the step; a maximum of -1 means no limit.
  i32 rounds, maximum;
};

// Both bounds hold only under a maximum: 5 rounds less 10 stop at 0 with a maximum of 30, while 50
// less 60 go to -10 without one.
TEST_F(AmmoTest, PouchClampsOnlyWithAMaximum) {
  struct Case {
    const char* what;
    std::vector<PouchStep> steps;
  } const cases[] = {
      {"no limit", {{PouchStep::Add, 50, 50, -1}, {PouchStep::Add, -60, -10, -1}}},
      {"add above the maximum", {{PouchStep::SetMax, 30, 0, 30}, {PouchStep::Add, 50, 30, 30}}},
      {"take more than held", {{PouchStep::Add, 5, 5, -1}, {PouchStep::SetMax, 30, 5, 30}, {PouchStep::Add, -10, 0, 30}}},
      {"lowering the maximum", {{PouchStep::Add, 20, 20, -1}, {PouchStep::SetMax, 8, 8, 8}}},
      {"removing the limit", {{PouchStep::SetMax, 8, 0, 8}, {PouchStep::Add, 5, 5, 8}, {PouchStep::SetMax, -1, 5, -1},
                              {PouchStep::Add, 100, 105, -1}}},
      {"saturates", {{PouchStep::Add, INT32_MAX, INT32_MAX, -1}, {PouchStep::Add, 1, INT32_MAX, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmmoPouch pouch;
    AmmoPouch_Clear(&pouch);
    EXPECT_EQ(AmmoPouch_Find(&pouch, 7), nullptr);
    for (const PouchStep& s : c.steps) {
      // Either call makes the entry if the id is new, with 0 rounds and no maximum, and returns
      // the same entry that Find gives.
      AmmoPouchEntry* e = s.op == PouchStep::Add ? AmmoPouch_Add(&pouch, 7, s.value) : AmmoPouch_SetMax(&pouch, 7, s.value);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e, AmmoPouch_Find(&pouch, 7));
      EXPECT_EQ(e->rounds, s.rounds);
      EXPECT_EQ(e->maximum, s.maximum);
    }
    // However many steps ran, id 7 takes a single slot.
    EXPECT_EQ(pouch.count, 1);
  }
}

TEST_F(AmmoTest, PouchEntriesKeepTheirOrderAndAFullPouchTakesNoNewId) {
  AmmoPouch pouch;
  AmmoPouch_Clear(&pouch);
  AmmoPouch_Add(&pouch, 5, 10);
  // Setting a maximum is enough to take a slot, though no rounds are held yet.
  AmmoPouch_SetMax(&pouch, 9, 4);
  AmmoPouch_Add(&pouch, 5, 1);
  ASSERT_EQ(pouch.count, 2);
  EXPECT_EQ(pouch.entries[0].ammoId, 5);
  EXPECT_EQ(pouch.entries[0].rounds, 11);
  EXPECT_EQ(pouch.entries[1].ammoId, 9);
  EXPECT_EQ(pouch.entries[1].rounds, 0);
  EXPECT_EQ(pouch.entries[2].ammoId, -1);
  // The ids start at 100 to stay clear of 5 and 9, since a held id would not raise count.
  for (i32 id = 100; pouch.count < i32(kAmmoPouchEntries); ++id) ASSERT_NE(AmmoPouch_Add(&pouch, id, 1), nullptr);
  // A snapshot of the full pouch: a refused call must change neither an entry nor count.
  const AmmoPouch before = pouch;
  EXPECT_EQ(AmmoPouch_Add(&pouch, 999, 1), nullptr);
  EXPECT_EQ(AmmoPouch_SetMax(&pouch, 999, 1), nullptr);
  EXPECT_EQ(std::memcmp(&before, &pouch, sizeof pouch), 0);
  EXPECT_NE(AmmoPouch_Add(&pouch, 5, 1), nullptr);  // a held id still grows
  EXPECT_EQ(AmmoPouch_Find(&pouch, 5)->rounds, 12);
  // Clear empties every slot, maximum included.
  AmmoPouch_Clear(&pouch);
  EXPECT_EQ(pouch.count, 0);
  // Id 9 had a maximum of 4 before Clear; had it survived, the 50 rounds would be cut to 4.
  EXPECT_EQ(AmmoPouch_Add(&pouch, 9, 50)->maximum, -1);
}

}  // namespace
