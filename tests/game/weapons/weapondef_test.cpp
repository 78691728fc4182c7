// Weapon definitions: DefineWeaponType's arguments and the blocks of its two task types, the
// folder walk, the lookups, the weapon tasks' definitions and shots, and refused definitions.
#include <cstdlib>
#include <map>

#include "core/level/param_enum.h"
#include "tests/game/weapons/weapons_fixture.h"
#include "tests/support/need.h"

namespace {

// Writes weapon definitions as script text, runs or loads them, and checks the weapon table, the
// lookups, the refusals and the events sent to weapon and shot tasks. Def() builds a whole
// DefineWeaponType call from a few chosen arguments, and IsText and IsReal tell it which kind of
// filler a position needs. WeaponDefTest defines three task types whose handlers size and parse
// argument blocks and record launches in g_shot and g_shots; g_answer is what a weapon task
// reports as its definition. These globals outlive a test, so they are set again before use. The
// last test loads the shipped definitions through the same modules.
bool IsText(int n) { return (n >= 1 && n <= 4) || n == 24 || n == 26 || n == 29 || n == 30 || n == 44 || n == 45; }
// Positions claimed by neither function are integers: 0, 5 to 9, 14 to 17, 27, 28 and 31 to 43. If
// DefineWeaponType's order changes, both functions have to follow.
bool IsReal(int n) { return (n >= 10 && n <= 13) || (n >= 18 && n <= 23) || n == 25 || n == 46; }

// A definition: arguments 0 to 46 are the id, the name, what `set` gives and 0 or "" for the
// rest; `tail` is argument 47 on (the shot task type, its arguments, the weapon task type...).
std::string Def(int id, const std::string& name, const std::map<int, std::string>& set = {},
                const std::string& tail = "385, 385") {
  // The id and the name are written here, so entries 0 and 1 of `set` have no effect. The other
  // entries go in as raw script text: a text value must bring its own quotes.
  std::string s = "DefineWeaponType(" + std::to_string(id) + ", \"" + name + "\"";
  for (int n = 2; n <= 46; ++n) {
    auto it = set.find(n);
    s += ", " + (it != set.end() ? it->second : IsText(n) ? "\"\"" : IsReal(n) ? "0.0" : "0");
  }
  // The default tail gives arguments 47 and 48, which with the 47 before them makes 49, the least
  // that DefineWeaponType accepts.
  return s + ", " + tail + ");\n";
}

// Every argument a value of its own: integers 100 + n, reals n + 0.5, texts "t<n>".
std::map<int, std::string> Distinct() {
  // A value that lands in the wrong field tells which argument it came from: 105 is argument 5,
  // 10.5 is argument 10 and "t2" is argument 2.
  std::map<int, std::string> m;
  for (int n = 2; n <= 46; ++n)
    m[n] = IsText(n) ? "\"t" + std::to_string(n) + "\"" : IsReal(n) ? std::to_string(n) + ".5" : std::to_string(100 + n);
  return m;
}

// A shot type with a block of two integers and a weapon type with a block of one real.
struct ShotBlock {
  // Filled in this order from the two arguments that follow the shot task type.
  i32 a, b;
};
// Answers through p with the bytes the block needs. A task type without such a handler gets no
// block.
void ShotSize(QTask*, void* p) { *static_cast<i32*>(p) = sizeof(ShotBlock); }
// The block comes ready in the record, with the size answered above. Each read moves r->index on,
// and where it ends is where the weapon task type is looked for: two reads from 48 leave it at 50.
void ShotParse(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  auto* b = static_cast<ShotBlock*>(r->block);
  b->a = Script_GetIntArg(r->call, u32(r->index++));
  b->b = Script_GetIntArg(r->call, u32(r->index++));
}
void WeaponSize(QTask*, void* p) { *static_cast<i32*>(p) = sizeof(f32); }
// Reads one real and narrows it to f32, the size that WeaponSize answered; the two must agree or
// the write leaves the block.
void WeaponParse(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  *static_cast<f32*>(r->block) = f32(Script_GetRealArg(r->call, u32(r->index++)));
}

// A copy of the last record launched. Its pointers still lead to the caller's data, so they are
// good only while that lives.
ShotRecord g_shot;
int g_shots = 0;
// A launch is sent to the type and arrives without a task; a call that has one is not counted. The
// comma keeps the copy and the count under the same condition.
void Launch(QTask* task, void* p) {
  if (!task) g_shot = *static_cast<ShotRecord*>(p), ++g_shots;
}

class WeaponDefTest : public WeaponsTest {
 protected:
  void SetUp() override {
    // The base comes first because it starts the task system in which the types are defined.
    WeaponsTest::SetUp();
    shot_ = QTaskType_Define("TestShot", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(shot_, WeaponTypeEvent_GetShotArgsSize(), ShotSize);
    QTaskType_SetHandler(shot_, WeaponTypeEvent_ParseShotArgs(), ShotParse);
    QTaskType_SetHandler(shot_, WeaponTypeEvent_LaunchShot(), Launch);
    weapon_ = QTaskType_Define("TestWeapon", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(weapon_, WeaponTypeEvent_GetWeaponArgsSize(), WeaponSize);
    QTaskType_SetHandler(weapon_, WeaponTypeEvent_ParseWeaponArgs(), WeaponParse);
    // Has none of the weapon handlers, to show what happens when a task type does not answer.
    plain_ = QTaskType_Define("TestPlain", sizeof(QTask), QTask_GetBaseType(), 0);
    g_shots = 0;
  }
  void TearDown() override {
    // The types go before the base shuts down the task system that holds them.
    QTaskType_Undefine(plain_);
    QTaskType_Undefine(weapon_);
    QTaskType_Undefine(shot_);
    WeaponsTest::TearDown();
  }
  u16 shot_ = kQTaskTypeUndefined, weapon_ = kQTaskTypeUndefined, plain_ = kQTaskTypeUndefined;
};

TEST_F(WeaponDefTest, EveryArgumentFillsItsField) {
  Run(Def(7, "WEAPON_ID_TEST", Distinct()));
  ASSERT_EQ(WeaponType_GetCount(), 1u);
  const WeaponType* w = WeaponType_Get(0);
  EXPECT_EQ(w->weaponId, 7);
  EXPECT_STREQ(w->idName, "WEAPON_ID_TEST");
  EXPECT_STREQ(w->hudName, "t2");
  EXPECT_STREQ(w->spareText2, "t3");
  EXPECT_STREQ(w->spareText1, "t4");
  EXPECT_EQ(w->kind, 105);
  EXPECT_EQ(w->sightDisplay, 106);
  EXPECT_EQ(w->ammoDisplay, 107);
  EXPECT_EQ(w->spareInt1, 108);
  EXPECT_EQ(w->ammoKind, 109);
  // Neighbouring arguments are gathered in their order so that a loop can check them: the damage
  // is argument 10 and must be 10.5, the throw speed is argument 13 and must be 13.5.
  const f32 reals[] = {w->damage, w->penetration, w->spareReal, w->throwSpeed};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(reals[i], 10.5f + f32(i)) << "argument " << 10 + i;
  const i32 ints[] = {w->pellets, w->roundsPerMinute, w->clipSize, w->burstLimit};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ints[i], 114 + i) << "argument " << 14 + i;
  const f32 spread[] = {w->spreadFirst, w->spreadLater, w->recoilBase1, w->recoilBase2, w->recoilRandom1, w->recoilRandom2};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(spread[i], 18.5f + f32(i)) << "argument " << 18 + i;
  EXPECT_STREQ(w->spareText3, "t24");
  EXPECT_FLOAT_EQ(w->range, 25.5f);
  EXPECT_STREQ(w->spareText4, "t26");
  EXPECT_EQ(w->spareInt2, 127);
  EXPECT_EQ(w->spareInt3, 128);
  EXPECT_STREQ(w->modelName, "t29");
  EXPECT_STREQ(w->casingModel, "t30");
  // Arguments 31 to 36, in order.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w->viewAnim[i], 131 + i);
  // The upper-body entries 2, 3 and 4 come from arguments 41, 39 and 40.
  const i32 body[] = {137, 138, 141, 139, 140, 142, 143};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(w->bodyAnim[i], body[i]) << "entry " << i;
  EXPECT_STREQ(w->fireSound, "t44");
  EXPECT_STREQ(w->fireSound2, "t45");
  EXPECT_FLOAT_EQ(w->aiNoiseRange, 46.5f);
  EXPECT_EQ(w->shotTaskType, 385);
  EXPECT_EQ(w->weaponTaskType, 385);
  // No argument carries this value: the 49 are accounted for by the other fields and none of them
  // is 1, so the module sets it by itself.
  EXPECT_EQ(w->usableWhenEmpty, 1);
  EXPECT_EQ(w->shotArgs, nullptr);
  EXPECT_EQ(w->weaponArgs, nullptr);
  // The name is a script constant of the id, and the id list offers it.
  EXPECT_EQ(Script_EvalIntString("WEAPON_ID_TEST"), 7);
  EXPECT_TRUE(EnumList_Matches(WeaponType_GetIdEnum(), "WEAPON_ID_TEST"));
  // Both constants are there without a definition having made them; the factor of ten keeps their
  // shares of the sum apart.
  EXPECT_EQ(Script_EvalIntString("WEAPONTYPE_PROXIMITYMINE + AMMODISPLAYTYPE_GRENADE * 10"), 57);
}

// Each limit is one less than a power of two, which leaves room for the closing zero: 127, 255 and
// 15 characters. A longer text is cut without an error.
TEST_F(WeaponDefTest, TextsAreCutToTheirFields) {
  const std::string longText(300, 'x');
  Run(Def(1, std::string(140, 'N'), {{2, "\"" + longText + "\""}, {29, "\"model_name_longer_than_16\""}}));
  const WeaponType* w = WeaponType_Get(0);
  EXPECT_EQ(std::string(w->idName), std::string(127, 'N'));
  EXPECT_EQ(std::string(w->hudName), std::string(255, 'x'));
  EXPECT_STREQ(w->modelName, "model_name_long");
  // The constant bears the cut name, the same text that idName holds.
  EXPECT_EQ(Script_EvalIntString(std::string(127, 'N').c_str()), 1);
}

TEST_F(WeaponDefTest, TaskTypeBlocksMoveTheWeaponTaskType) {
  // The types get their numbers at run time, so the scripts are put together from them.
  const std::string shot = std::to_string(shot_), weapon = std::to_string(weapon_), plain = std::to_string(plain_);
  Run(Def(1, "WEAPON_ID_A", {}, "385, " + weapon + ", 2.5"));             // no shot type: weapon type is 48
  // Argument 47 is the shot type, 48 and 49 are its 11 and 12, 50 is the weapon type and 51 its
  // real.
  Run(Def(2, "WEAPON_ID_B", {}, shot + ", 11, 12, " + weapon + ", 0.25"));  // two shot arguments: 50
  Run(Def(3, "WEAPON_ID_C", {}, plain + ", " + plain));                   // no size handlers: no blocks
  const WeaponType* a = WeaponType_Find(1);
  EXPECT_EQ(a->shotArgs, nullptr);
  EXPECT_EQ(a->weaponTaskType, weapon_);
  ASSERT_NE(a->weaponArgs, nullptr);
  EXPECT_FLOAT_EQ(*static_cast<f32*>(a->weaponArgs), 2.5f);
  const WeaponType* b = WeaponType_Find(2);
  ASSERT_NE(b->shotArgs, nullptr);
  EXPECT_EQ(static_cast<ShotBlock*>(b->shotArgs)->a, 11);
  EXPECT_EQ(static_cast<ShotBlock*>(b->shotArgs)->b, 12);
  EXPECT_EQ(b->weaponTaskType, weapon_);
  EXPECT_FLOAT_EQ(*static_cast<f32*>(b->weaponArgs), 0.25f);
  const WeaponType* c = WeaponType_Find(3);
  EXPECT_EQ(c->weaponTaskType, plain_);
  EXPECT_EQ(c->shotArgs, nullptr);
  EXPECT_EQ(c->weaponArgs, nullptr);
  // Shutdown frees the blocks (the leak check would name them) and keeps the highest id.
  const i32 maxId = WeaponType_GetMaxId();
  EXPECT_GE(maxId, 3);
  // The pointers a, b and c must not be used after this, as their entries have left the table.
  WeaponType_Shutdown();
  EXPECT_EQ(WeaponType_GetCount(), 0u);
  EXPECT_EQ(WeaponType_GetMaxId(), maxId);
  // Shutdown also takes back the script symbols, both the names of the weapons and the function
  // that defines them.
  EXPECT_EQ(Script_FindSymbol("WEAPON_ID_A", nullptr), nullptr);
  EXPECT_EQ(Script_FindSymbol("DefineWeaponType", nullptr), nullptr);
  // Puts the module back in the state SetUp left, since TearDown shuts it down once more.
  WeaponType_Define();
}

TEST_F(WeaponDefTest, FoldersAreOpenedInNameOrder) {
  // Folder b is written before folder a, so the order of the table cannot come from the order of
  // creation. Two weapons share the model "rifle" to show which of them a lookup by model returns.
  Write("weapons/b_rifle/weapon.qsc", Def(4, "WEAPON_ID_RIFLE", {{29, "\"rifle\""}}) + Def(9, "WEAPON_ID_RIFLE2", {{29, "\"rifle\""}}));
  Write("weapons/a_pistol/weapon.qsc", Def(2, "WEAPON_ID_PISTOL", {{29, "\"pistol\""}}));
  Write("weapons/weaponconfig.qsc", "// not a folder: skipped\n");
  WeaponType_OpenAll();
  ASSERT_EQ(WeaponType_GetCount(), 3u);
  EXPECT_EQ(WeaponType_Get(0)->weaponId, 2);
  EXPECT_EQ(WeaponType_Get(1)->weaponId, 4);
  // One past the last of the three entries gives null.
  EXPECT_EQ(WeaponType_Get(3), nullptr);
  EXPECT_EQ(WeaponType_GetMaxId(), 9);
  // The model must match whole and in case, and the first weapon in the table wins: "rifle" gives
  // 4, not 9. "rifle2" finds nothing because the 2 is in the id name and not in the model. No
  // weapon here has id 0, which leaves it free to mean none.
  struct Lookup {
    const char* model;
    i32 id;  // 0: none
  } const lookups[] = {{"rifle", 4}, {"pistol", 2}, {"pist", 0}, {"Rifle", 0}, {"rifle2", 0}, {"", 0}};
  for (const Lookup& l : lookups) {
    const WeaponType* w = WeaponType_FindByModel(l.model);
    EXPECT_EQ(w ? w->weaponId : 0, l.id) << l.model;
  }
  EXPECT_EQ(WeaponType_Find(9), WeaponType_Get(2));
  EXPECT_EQ(WeaponType_Find(5), nullptr);
  // Opening again replaces the table and its constants instead of colliding with them.
  WeaponType_OpenAll();
  EXPECT_EQ(WeaponType_GetCount(), 3u);
  EXPECT_EQ(Script_EvalIntString("WEAPON_ID_RIFLE2"), 9);
}

TEST_F(WeaponDefTest, MalformedDefinitionsAreRefusedNamingTheFile) {
  std::string many;
  // One more than the table's 30, with ids 0 to 30 and names all different so that neither of
  // those checks refuses first.
  for (int i = 0; i < 31; ++i) many += Def(i, "WEAPON_ID_N" + std::to_string(i));
  // Used for the case where the shot type takes too much: it stands at 47 and reads 48 and 49, so
  // the call has 50 arguments and passes the minimum of 49, yet nothing is left at 50 for the
  // weapon type.
  const std::string shot = std::to_string(shot_);
  struct Case {
    const char* what;
    std::string script;  // none: the folder has no script
    const char* message;
  } const cases[] = {
      {"repeated id", Def(5, "WEAPON_ID_X") + Def(5, "WEAPON_ID_Y"), "Weapon ID 5 not unique"},
      {"no script", "", "WeaponType_Open(): Couldn't load script: LOCAL:weapons/x/weapon.qsc"},
      {"too few arguments", "DefineWeaponType(1, \"WEAPON_ID_SHORT\", \"hud\");",
       "LOCAL:weapons/x/weapon.qsc: DefineWeaponType has 3 arguments, at least 49"},
      {"shot arguments eat the weapon type", Def(1, "WEAPON_ID_S", {}, shot + ", 1, 2"),
       "LOCAL:weapons/x/weapon.qsc: DefineWeaponType of WEAPON_ID_S has no weapon task type"},
      {"taken name", Def(1, "WEAPONTYPE_GUN"), "LOCAL:weapons/x/weapon.qsc: the name WEAPONTYPE_GUN of id 1 is already"},
      {"no name", Def(1, ""), "LOCAL:weapons/x/weapon.qsc: a definition without a name"},
      {"31 weapons", many, "LOCAL:weapons/x/weapon.qsc: more than 30 weapon types are defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refusal empties the weapons folder and makes x anew, so a script does not meet the files of
    // the case before it.
    const std::string message = Refusal("weapons", "weapon.qsc", c.script, [] { WeaponType_OpenAll(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// What tasks of type weapon_ answer when asked for their definition; null means they carry none.
WeaponType* g_answer = nullptr;
void AnswerDefinition(QTask*, void* p) { *static_cast<WeaponType**>(p) = g_answer; }

TEST_F(WeaponDefTest, CarriedWeaponsAreFoundByTheirDefinition) {
  Run(Def(1, "WEAPON_ID_ONE") + Def(2, "WEAPON_ID_TWO"));
  QTaskType_SetHandler(weapon_, WeaponTypeEvent_GetDefinition(), AnswerDefinition);
  QTask* holder = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  QTask* other = QTask_New(holder, plain_, nullptr);  // does not answer
  g_answer = nullptr;
  // No handler writes an answer for this task, so the null comes from WeaponType_FromTask itself.
  EXPECT_EQ(WeaponType_FromTask(other), nullptr);
  QTask* gun = QTask_New(holder, weapon_, nullptr);
  EXPECT_EQ(WeaponType_FromTask(gun), nullptr);  // answers none
  g_answer = WeaponType_Find(2);
  EXPECT_EQ(WeaponType_FromTask(gun), g_answer);
  // The holder has two children; the search has to pass over the one that does not answer and
  // compare the other's definition by weapon id.
  EXPECT_EQ(WeaponType_FindChildTask(holder, 2), gun);
  // Weapon 1 is defined, but no child carries it.
  EXPECT_EQ(WeaponType_FindChildTask(holder, 1), nullptr);
  EXPECT_EQ(WeaponType_FindChildTask(nullptr, 2), nullptr);
  (void)other;
  // The tasks have to go before TearDown undefines their types. The two children are not deleted
  // on their own.
  QTask_Delete(holder);
}

TEST_F(WeaponDefTest, ShotsGoToTheShotTaskType) {
  Run(Def(1, "WEAPON_ID_GUN", {}, std::to_string(shot_) + ", 3, 4, 385") + Def(2, "WEAPON_ID_NONE"));
  const f64 muzzle[3] = {1, 2, 3};
  const f32 velocity[3] = {4, 5, 6};
  // Zeroed matrices are enough, as only their addresses are compared.
  Mat3 firer{}, shot{};
  QTask* holder = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  QTask* gun = QTask_New(holder, plain_, nullptr);
  const WeaponType* def = WeaponType_Find(1);
  WeaponType_LaunchShot(gun, holder, muzzle, &firer, velocity, &shot, def, nullptr, 0.75f);
  ASSERT_EQ(g_shots, 1);
  EXPECT_EQ(g_shot.firer, gun);
  EXPECT_EQ(g_shot.holder, holder);
  // The record carries the caller's pointers and not copies, so a launch handler that needs the
  // values later must copy them before it returns.
  EXPECT_EQ(g_shot.muzzlePoint, muzzle);
  EXPECT_EQ(g_shot.firerOrientation, &firer);
  EXPECT_EQ(g_shot.holderVelocity, velocity);
  EXPECT_EQ(g_shot.shotOrientation, &shot);
  // The or of the two is 0 only if both are 0.
  EXPECT_EQ(g_shot.zero1 | g_shot.zero2, 0);
  EXPECT_EQ(g_shot.definition, def);
  EXPECT_EQ(g_shot.ammoType, nullptr);
  // The shot borrows the definition's own block, which stays valid only until the table is shut
  // down or replaced.
  EXPECT_EQ(g_shot.shotArgs, def->shotArgs);
  EXPECT_FLOAT_EQ(g_shot.hitChance, 0.75f);
  // A definition without shot type launches nothing.
  WeaponType_LaunchShot(gun, holder, muzzle, &firer, velocity, &shot, WeaponType_Find(2), nullptr, 0.0f);
  EXPECT_EQ(g_shots, 1);
  QTask_Delete(holder);
}

}  // namespace

namespace {

// The demo's definitions from the source tree: every weapon id name the system looks up is
// defined, and each weapon that uses ammunition finds its type by kind.
TEST_F(WeaponsTest, ShippedDefinitionsLoad) {
  // The definitions are copied into the test's folder because LOCAL: leads there and not to the
  // source tree.
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  if (!source) SKIP_MISSING("TOLVAR_SOURCE_DIR is not set");
  for (const char* folder : {"weapons", "ammo"})
    std::filesystem::copy(std::filesystem::path(source) / "content" / folder, dir_ + "/" + folder,
                          std::filesystem::copy_options::recursive);
  // AmmoType_Init ran in SetUp, before the copy, and so read none of these files.
  AmmoType_LoadAll();
  // The bullets' and the grenade's task types and the soldiers' hearing ranges live above the
  // definitions: the program defines them before the weapons load; here their names stand for
  // nothing.
  const char* const kAbove[] = {"TASKTYPE_GUNSHOT", "TASKTYPE_GRENADE", "HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE",
                                "HUMANAI_DETECTIONEVENT_GUNSHOT_SILENCED_RANGE"};
  for (const char* name : kAbove) Script_RegisterIntConstant(name, kQTaskTypeUndefined);
  WeaponType_OpenAll();
  // The names are needed only while the scripts are evaluated; the table keeps the numbers.
  for (const char* name : kAbove) Script_UnregisterSymbol(name);
  EXPECT_TRUE(errors_.Warnings().empty());
  for (const char* name : {"WEAPON_ID_BINOCULARS", "WEAPON_ID_M16A2", "WEAPON_ID_PROXIMITYMINE", "WEAPON_ID_MEDIPACK",
                           "WEAPON_ID_SPAS12", "WEAPON_ID_DRAGUNOV", "WEAPON_ID_MP5SD", "WEAPON_ID_M2HB",
                           "WEAPON_ID_PISTOL", "WEAPON_ID_GRENADE"}) {
    // Checked before the name is evaluated, so a missing weapon is reported by its name.
    ASSERT_NE(Script_FindSymbol(name, nullptr), nullptr) << name;
    const WeaponType* w = WeaponType_Find(Script_EvalIntString(name));
    ASSERT_NE(w, nullptr) << name;
    EXPECT_STREQ(w->idName, name);
    if (w->kind != WEAPONTYPE_BINOCULAR) {
      // A weapon is tied to its ammunition by kind and not by ammunition id, so a kind without a
      // type would leave it with nothing to fire.
      EXPECT_NE(AmmoType_FindByOtherId(w->ammoKind), nullptr) << name;
    }
  }
  for (const char* name : {"AMMO_ID_MEDIPACK", "AMMO_ID_M203", "AMMO_ID_GRENADE"})
    EXPECT_NE(AmmoType_Find(AmmoType_IdFromName(name)), nullptr) << name;
}

}  // namespace
