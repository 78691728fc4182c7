/*
 * Runs sounds through the fixture's tick and checks which ones become audible voices as the
 * listener moves, a sound is created mid-tick, a manager changes its name or an animation trigger
 * fires. Each case writes a sample, loads a script line that defines a sound on it, and then reads
 * the active voices and the playing tasks. The owner's place comes from the global g_owner, so
 * moving an object means changing that field and ticking again. Sample and script must be in place
 * before a sound is created.
 */
#include "core/level/param_decl.h"
#include "core/script/scriptfile.h"
#include "tests/engine_objects/sound/sound_fixture.h"

namespace {

// Builds one script line. The sample is named without its extension, so "a" finds a.wav, and max
// is text because it goes into the line as it stands.
std::string Sound(const std::string& name, const std::string& sample, const char* max = "10.0") {
  return "DefineSound(\"" + name + "\", \"" + sample + "\", 0.0, 0.0, 0.0, 1.0, 0.0, " + max +
         ", -1, -1, -1, -1.0, 1);\n";
}

TEST_F(SoundTest, TheListenerOffersItsPositionAndOnlyAudibleSoundsRefresh) {
  PutSample("a.wav", 22050);
  LoadScripts(Sound("near", "a") + Sound("far", "a", "2.0"));
  g_owner.answer = true;
  // World units are 4096 to the metre, so the owner is 5 m out: inside the 10 m range of "near",
  // outside the 2 m range of "far".
  g_owner.position[0] = 5.0 * 4096;
  SoundSys_CreateSound(owner_, "near");
  SoundSys_CreateSound(owner_, "far");
  Tick();  // from the origin: only the 10 m sound reaches
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  // Half of the 10 m range is used up at 5 m, which leaves half the volume.
  EXPECT_NEAR(SoundSys_GetFirstActiveVoice()->params.volume, 0.5f, 1e-5f);
  MoveListener(5.0 * 4096, 0.0, 0.0);
  EXPECT_EQ(Microphone_GetPosition(listener_)[0], 5.0 * 4096);
  Tick();
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 2u);
  EXPECT_EQ(SoundSys_GetFirstActiveVoice()->params.volume, 1.0f);  // the platform hears from there too
  // Without a listener nothing refreshes: silent, but running.
  QTask_Delete(listener_);
  // Tick would call the deleted listener, so its other two steps are made by hand. Two rounds are
  // needed because a voice outlives the first controller run after its last refresh.
  for (int i = 0; i < 2; ++i) {
    QTask_Call(controller_, QTaskEvent_Run, nullptr);
    QTask_CallChildren(owner_, QTaskEvent_Run, nullptr);
  }
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  listener_ = Microphone_Create(game_, nullptr);
}

u16 g_spawnerType = kQTaskTypeUndefined;
// Creates the sound on the first run only, then runs its children at once, so the new sound has
// had its own run before the listener refreshes later in the same tick.
void Spawner_Run(QTask* task, void*) {
  if (!QTask_FirstChild(task)) SoundSys_CreateSound(task, "near");
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

TEST_F(SoundTest, ASoundCreatedDuringATickIsHeardInThatTick) {
  PutSample("a.wav", 22050);
  LoadScripts(Sound("near", "a"));
  g_spawnerType = QTaskType_Define("TestSpawner", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_spawnerType, QTaskEvent_Run, Spawner_Run);
  QTask_New(owner_, g_spawnerType, nullptr);
  Tick();
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  // The spawner has to go while its type is still defined; TearDown would delete it only after the
  // type is gone.
  QTask_DeleteChildren(owner_);
  QTaskType_Undefine(g_spawnerType);
}

struct ManagerFixture : SoundTest {
  // The name is written straight into the task and cut to kSoundNameSize. Nothing plays until
  // Loaded sends the event that makes the manager read it.
  QTask* NewManager(QTask* parent, const char* name) {
    QTask* m = QTask_New(parent, SoundManager_GetTypeId(), nullptr);
    std::snprintf(QTask_As<SoundManagerTask>(m)->name, kSoundNameSize, "%s", name);
    return m;
  }
  static void Loaded(QTask* m, u8 fresh = 1) { QTask_Call(m, ParamEvent_LevelLoaded(), &fresh); }
  static QTask* Playing(QTask* m) { return QTaskHandle_Get(QTask_As<SoundManagerTask>(m)->handle); }
};

TEST_F(ManagerFixture, ASoundManagerPlaysItsNamedSoundAndFollowsItsName) {
  PutSample("a.wav", 22050);
  PutSample("b.wav", 22050);
  LoadScripts(Sound("one", "a") + Sound("two", "b"));
  QTask* m = NewManager(owner_, "one");
  ParamList* decl = Param_GetDeclarations(m);
  ASSERT_NE(decl, nullptr);
  // The single declared parameter must point at the name field, since a level file fills the
  // manager through this offset.
  ASSERT_EQ(decl->count, 1u);
  EXPECT_EQ(decl->entries[0].type, ParamType_GetString32());
  EXPECT_EQ(decl->entries[0].offset, offsetof(SoundManagerTask, name));

  Loaded(m);
  QTask* first = Playing(m);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->parent, m);
  Loaded(m);
  EXPECT_EQ(Playing(m), first);  // same name: keeps playing

  // The manager's sound sounds in the frame of the object it is placed under.
  g_owner.answer = true;
  // The manager has no place of its own here; the 3 m come from owner_, one level further up.
  g_owner.position[1] = 3.0 * 4096;
  Tick();
  EXPECT_EQ(QTask_As<SoundDefPlaying>(first)->worldPosition[1], 3.0 * 4096);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);

  std::snprintf(QTask_As<SoundManagerTask>(m)->name, kSoundNameSize, "two");
  Loaded(m);
  QTask* second = Playing(m);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(QTask_As<SoundDefPlaying>(first)->stopped, 1);
  // The stopped sound is still a child when the new one starts; after these ticks only the new one
  // is left.
  Tick(2);
  EXPECT_EQ(QTask_ChildCount(m), 1u);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  EXPECT_EQ(SoundSys_GetFirstActiveVoice()->hash, QTask_As<SoundDefPlaying>(second)->sampleHash);

  // An unknown name keeps no handle; an empty name stops the sound.
  std::snprintf(QTask_As<SoundManagerTask>(m)->name, kSoundNameSize, "none");
  Loaded(m);
  EXPECT_EQ(QTask_As<SoundManagerTask>(m)->handle, nullptr);
  std::snprintf(QTask_As<SoundManagerTask>(m)->name, kSoundNameSize, "one");
  Loaded(m);
  ASSERT_NE(Playing(m), nullptr);
  QTask_As<SoundManagerTask>(m)->name[0] = 0;
  Loaded(m);
  EXPECT_EQ(QTask_As<SoundManagerTask>(m)->handle, nullptr);
  // Both "two" and the second "one" were stopped above without a tick, so they are still to leave
  // the tree.
  Tick(3);
  EXPECT_EQ(QTask_ChildCount(m), 0u);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);

  // A manager deleted while it plays releases its handle with it.
  std::snprintf(QTask_As<SoundManagerTask>(m)->name, kSoundNameSize, "one");
  Loaded(m, 0);
  EXPECT_NE(Playing(m), nullptr);
  QTask_Delete(m);
}

// Stands in for "DefineAnimTrigger": hands its arguments from index 1 on to the type named by
// argument 0.
u8 g_block[sizeof(AnimSoundData)];
// The handlers belong to the type, so they are called with a null task. The parsed data lands in
// g_block, which the next trigger overwrites.
ScriptValue* ParseTrigger(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const u16 type = u16(Script_GetIntArg(args, 0));
  i32 size = 0;
  QTask_GetHandler(type, AnimTriggerEvent_GetDataSize())(nullptr, &size);
  EXPECT_EQ(size, 33);
  AnimTriggerParseArgs p{g_block, args, 1};
  QTask_GetHandler(type, AnimTriggerEvent_ParseArgs())(nullptr, &p);
  ScriptValue_SetInt(out, 1);
  return out;
}

TEST_F(SoundTest, AnAnimSoundTriggerLeavesItsSoundBehindOrTakesItAlong) {
  PutSample("a.wav", 22050);
  LoadScripts(Sound("step", "a"));
  Script_RegisterFunction("TestTrigger", ParseTrigger, 0, -1);
  Put("triggers.qsc", "TestTrigger(TASKTYPE_ANIMSOUND, \"step\", 0);\n");
  ASSERT_TRUE(Script_RunOnce("LOCAL:triggers.qsc"));
  AnimSoundData left;
  // Copied out before the second script runs; copying bytes also avoids reading the struct through
  // a byte array of lower alignment.
  std::memcpy(&left, g_block, sizeof left);
  EXPECT_STREQ(left.name, "step");
  EXPECT_EQ(left.attach, 0);
  Put("triggers.qsc", "TestTrigger(TASKTYPE_ANIMSOUND, \"step\", 1);\n");
  ASSERT_TRUE(Script_RunOnce("LOCAL:triggers.qsc"));
  AnimSoundData along;
  std::memcpy(&along, g_block, sizeof along);
  EXPECT_EQ(along.attach, 1);
  Script_UnregisterSymbol("TestTrigger");

  QTask* level = Level_New(game_);
  QTask* dynamic = QTask_New(level, QTaskType_FindByName("Dynamic"), nullptr);
  g_owner.answer = true;
  // The owner stands exactly where the trigger fires, so the two sounds can be told apart only
  // once the owner has moved.
  g_owner.position[0] = 4096.0;
  f64 at[3] = {4096.0, 0.0, 0.0};
  const QTaskHandler fire = QTask_GetHandler(AnimSound_GetTypeId(), AnimTriggerEvent_Fire());
  AnimTriggerFireArgs a{owner_, &left, at};
  fire(nullptr, &a);
  AnimTriggerFireArgs b{owner_, &along, at};
  fire(nullptr, &b);
  QTask* stayed = QTask_FirstChild(dynamic);
  QTask* follows = QTask_FirstChild(owner_);
  ASSERT_NE(stayed, nullptr);
  ASSERT_NE(follows, nullptr);
  g_owner.position[0] = 3 * 4096.0;  // the walker moves on
  // Tick runs the children of owner_ only, so the sound left in the Dynamic group gets its run
  // here.
  QTask_CallChildren(dynamic, QTaskEvent_Run, nullptr);
  Tick();
  EXPECT_EQ(QTask_As<SoundDefPlaying>(stayed)->worldPosition[0], 4096.0);
  EXPECT_EQ(QTask_As<SoundDefPlaying>(follows)->worldPosition[0], 3 * 4096.0);
  AnimSoundData unknown{};
  std::snprintf(unknown.name, sizeof unknown.name, "nothing");
  AnimTriggerFireArgs c{owner_, &unknown, at};
  fire(nullptr, &c);  // plays nothing
  // The one child is the sound that stayed; the unknown name added none.
  EXPECT_EQ(QTask_ChildCount(dynamic), 1u);
  QTask_Delete(level);
}

}  // namespace
