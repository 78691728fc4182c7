#include <cmath>

#include "core/script/scriptfile.h"

#include "tests/engine_objects/sound/sound_fixture.h"

namespace {

// DefineSound(name, sample, x, y, z, level, min, max, volume index, pitch index, sample index, kept, repeat)
std::string Sound(const std::string& name, const std::string& sample, const std::string& rest = "1.0, 0.0, 10.0, -1, -1, -1, -1.0, 0") {
  return "DefineSound(\"" + name + "\", \"" + sample + "\", 0.0, 0.0, 0.0, " + rest + ")";
}

std::vector<QTask*> Children(QTask* t) {
  std::vector<QTask*> v;
  for (QTask* c = QTask_FirstChild(t); c; c = QTask_NextSibling(c)) v.push_back(c);
  return v;
}

TEST_F(SoundTest, CommonDefinitionsHideMissionOnesAndNamesAreExact) {
  PutSample("a.wav", 100);
  PutSample("b.wav", 100);
  LoadScripts(Sound("step", "a") + ";\n" + Sound("Other", "a") + ";\n",
              Sound("step", "b") + ";\n" + Sound("mission", "b") + ";\n");
  ASSERT_EQ(SoundSys_GetDefinitionRootList()->count, 2u);
  QTask* s = SoundSys_CreateSound(owner_, "step");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->parent, owner_);
  EXPECT_STREQ(QTask_As<SoundDefPlaying>(s)->sampleName, "a");
  EXPECT_EQ(QTask_As<SoundDefPlaying>(s)->isDefinition, 0);
  QTask* m = SoundSys_CreateSound(owner_, "mission");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(QTask_As<SoundDefPlaying>(m)->sampleName, "b");
  EXPECT_EQ(SoundSys_CreateSound(owner_, "other"), nullptr);  // case counts
  EXPECT_EQ(SoundSys_CreateSound(owner_, ""), nullptr);
  EXPECT_EQ(SoundSys_CreateSound(owner_, "nothing"), nullptr);
  EXPECT_EQ(SoundSys_GetInstanceList()->count, 2u);
  // Outside a sounds script the functions create nothing.
  const u32 live = QTask_GetLiveCount();
  Put("other.qsc", "DefineGroup(\"late\", " + Sound("late", "a") + ");\n" + Sound("late2", "a") + ";\n");
  EXPECT_TRUE(Script_RunOnce("LOCAL:other.qsc"));
  EXPECT_EQ(QTask_GetLiveCount(), live);
  char* name = nullptr;
  QTask_Call(s, SoundEvent_GetName(), &name);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "step");
  // The definitions die with their owner; the instances copied what they need.
  QTask_DeleteChildren(game_);
  owner_ = QTask_New(game_, ownerType_, nullptr);
  listener_ = Microphone_Create(game_, nullptr);
  EXPECT_EQ(SoundSys_GetDefinitionRootList()->count, 0u);
  EXPECT_EQ(SoundSys_GetInstanceList()->count, 0u);
  EXPECT_EQ(SoundSys_CreateSound(owner_, "step"), nullptr);
}

TEST_F(SoundTest, AGroupNestsItsMembersAndWritesThemBack) {
  LoadScripts("DefineGroup(\"g\",\n  " + Sound("one", "a", "0.5, 1.0, 20.0, 0, 1, 2, 3.0, 1") + ",\n  " +
              "DefineGraph(\"two\", \"b\", 4096.0, 0.0, 0.0, 1.0, 0.0, 5.0, 0, -1, -1, 1, "
              "0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2));\n" +
              Sound("after", "c") + ";\n");
  QTask* def = SoundSys_GetDefinitionRootList()->tasks[0];
  std::vector<QTask*> top = Children(def);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]->type, SoundDefGroup_GetTypeId());
  ASSERT_EQ(Children(top[0]).size(), 2u);
  // The context went back to the script after the group.
  EXPECT_EQ(top[1]->type, SoundDefSound_GetTypeId());

  char text[2048] = "";
  SoundTextQuery q{text, sizeof text, 0};
  QTask_Call(top[0], SoundEvent_Write(), &q);
  const std::string expected =
      "DefineGroup(\"g\",\r\n"
      "  DefineSound(\"one\", \"a\", 0.00000000, 0.00000000, 0.00000000, 0.50000000, 1.00000000, 20.00000000, 0, 1, "
      "2, 3.00000000, TRUE),\r\n"
      "  DefineGraph(\"two\", \"b\", 4096.00000000, 0.00000000, 0.00000000, 1.00000000, 0.00000000, 5.00000000, 0, -1, "
      "-1, 1, 0.00000000, 0.10000000, 0.20000000, 0.30000001, 0.40000001, 0.50000000, 0.60000002, 0.69999999, "
      "0.80000001, 0.89999998, 1.00000000, 1.00000000, 1.00000000, 1.00000000, 1.00000000, 1.00000000, 1.00000000, "
      "1.00000000, 1.00000000, 1.00000000, 1.00000000, 2.00000000));\r\n";
  EXPECT_EQ(std::string(text), expected);
  // The writer never runs past its buffer.
  char small[40];
  std::memset(small, 0, sizeof small);
  SoundTextQuery sq{small, sizeof small, 0};
  QTask_Call(top[0], SoundEvent_Write(), &sq);
  EXPECT_EQ(std::string(small), expected.substr(0, sizeof small - 1));

  // A group instance: the group with one instance per member.
  QTask* g = SoundSys_CreateSound(owner_, "g");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(Children(g).size(), 2u);
  EXPECT_EQ(SoundSys_GetInstanceList()->count, 2u);
  f32 range = 0.0f;
  QTask_Call(g, SoundEvent_GetRange(), &range);
  EXPECT_FLOAT_EQ(range, 20.0f);  // the graph's 5 m plus its 1 m offset is less
  const u32 live = QTask_GetLiveCount();
  SoundSys_Stop(g);
  EXPECT_EQ(QTask_GetLiveCount(), live);
  Tick();
  EXPECT_EQ(QTask_GetLiveCount(), live - 3);
  EXPECT_EQ(SoundSys_GetInstanceList()->count, 0u);
  // A member found by name plays on its own.
  EXPECT_NE(SoundSys_CreateSound(owner_, "two"), nullptr);

  // By name as a one-shot: only plain sound definitions, and only their sample.
  PutSample("a.wav", 100);
  PutSample("b.wav", 100);
  SoundSys_StopAll();
  SoundSys_PlayByName("g", 0, nullptr);
  SoundSys_PlayByName("two", 0, nullptr);
  SoundSys_PlayByName("", 0, nullptr);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  SoundSys_PlayByName("one", 0, nullptr);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  const SoundVoice* v = SoundSys_GetFirstActiveVoice();
  EXPECT_EQ(v->hash, QTask_As<SoundDefPlaying>(Children(top[0])[0])->sampleHash);
  EXPECT_EQ(v->flags, u32(SoundEmitterFlag_OneShot));
  EXPECT_EQ(v->params.volume, 1.0f);  // the definition's level is not used
}

TEST_F(SoundTest, AGraphFollowsItsCurvesOfTheOwnersValue) {
  PutSample("engine.wav", 22050);
  LoadScripts(
      "DefineGraph(\"engine\", \"engine\", 0.0, 0.0, 0.0, 0.5, 0.0, 100.0, 0, 1, -1, 2, "
      "0, 0, 0, 0.2, 0.6, 0.7, 0.8, 0.9, 1, 1, 0.8, "
      "1, 1, 1, 1, 1, 1.2, 1, 1, 1, 1, 1);\n");
  SoundValueArray* v = Values(3);
  v->slots[0].value = 0.35f;
  v->slots[1].value = 0.5f;
  v->slots[2].value = 0.25f;
  QTask* s = SoundSys_CreateSound(owner_, "engine");
  ASSERT_NE(s, nullptr);
  SoundSys_SetLevels(s, -1.0f, 0.5f);
  Tick();
  const SoundDefPlaying* g = QTask_As<SoundDefPlaying>(s);
  EXPECT_EQ(g->emitter.flags, u32(SoundEmitterFlag_Positional | SoundEmitterFlag_Repeat));
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  EXPECT_NEAR(SoundSys_GetFirstActiveVoice()->params.volume, 0.4f * 0.5f * 0.5f, 1e-5f);
  EXPECT_NEAR(SoundSys_GetFirstActiveVoice()->params.pitch, 1.2f + 0.25f, 1e-5f);
  v->slots[0].value = 1.5f;
  Tick();
  EXPECT_NEAR(SoundSys_GetFirstActiveVoice()->params.volume, 0.8f * 0.25f, 1e-5f);
  v->slots[0].value = -0.1f;
  Tick();
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);  // silent: the refresh released it
  v->slots[0].value = 0.35f;
  Tick();
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
}

struct TriggerRun {
  int activeTicks = 0;
  int lastVoiceTick = -1;
};

TEST_F(SoundTest, ATriggerOnceRunsForItsPlayTimeOrAsLongAsItsTriggerHolds) {
  PutSample("bang.wav", 22050 * 4);
  // play time 2 s, trigger slot 0; the second inverts its trigger (slot 1).
  LoadScripts(
      "DefineTriggerOnce(\"bang\", \"bang\", 0.0, 0.0, 0.0, 1.0, 0.0, 50.0, 2.0, 0, -1, -1, -1, 0, 0);\n"
      "DefineTriggerOnce(\"quiet\", \"bang\", 0.0, 0.0, 0.0, 1.0, 0.0, 50.0, -1.0, 1, -1, -1, -1, 1, 1);\n");
  SoundValueArray* v = Values(2);
  v->slots[1].value = 1.0f;
  QTask* s = SoundSys_CreateSound(owner_, "bang");
  ASSERT_NE(s, nullptr);
  auto run = [&](int ticks, auto trigger) {
    TriggerRun r;
    for (int t = 0; t < ticks; ++t) {
      v->slots[0].value = trigger(t);
      Tick();
      if (QTask_As<SoundDefPlaying>(s)->active) ++r.activeTicks;
      if (FindVoice(QTask_As<SoundDefPlaying>(s)->sampleHash)) r.lastVoiceTick = t;
    }
    return r;
  };
  TriggerRun once = run(120, [](int t) { return t == 0 ? 1.0f : 0.0f; });
  // Two seconds after the trigger tick (61 ticks; the f32 sum of 1/30 s may take one more).
  EXPECT_GE(once.activeTicks, 61);
  EXPECT_LE(once.activeTicks, 62);
  // Unrefreshed for one tick, released at the controller tick after.
  EXPECT_EQ(once.lastVoiceTick, once.activeTicks);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  TriggerRun held = run(400, [](int t) { return t < 300 ? 1.0f : 0.0f; });
  EXPECT_EQ(held.activeTicks, 300);

  // Trigger values: truncated, and only the low byte counts.
  struct Case {
    f32 value;
    bool on;
  } cases[] = {{1.0f, true}, {-3.0f, true}, {0.9f, false}, {256.0f, false}, {257.5f, true}, {1e30f, false}};
  for (const Case& c : cases) {
    v->slots[0].value = c.value;
    QTask* t = SoundSys_CreateSound(owner_, "bang");  // creation runs an update
    EXPECT_EQ(QTask_As<SoundDefPlaying>(t)->active, c.on ? 1 : 0) << c.value;
    SoundSys_Stop(t);
  }
  Tick();

  // Inverted: active while its slot is exactly zero.
  QTask* q = SoundSys_CreateSound(owner_, "quiet");
  Tick();
  EXPECT_EQ(QTask_As<SoundDefPlaying>(q)->active, 0);
  v->slots[1].value = 0.0f;
  Tick();
  EXPECT_EQ(QTask_As<SoundDefPlaying>(q)->active, 1);
  v->slots[1].value = 0.001f;
  Tick();
  EXPECT_EQ(QTask_As<SoundDefPlaying>(q)->active, 0);
}

TEST_F(SoundTest, APlainSoundOutOfEarshotEndsAfterItsLengthWithoutAVoice) {
  PutSample("shot.wav", 22050 / 2);  // half a second: 15 ticks
  LoadScripts(Sound("shot", "shot", "1.0, 0.0, 10.0, -1, -1, -1, -1.0, 0") + ";\n");
  g_owner.answer = true;
  g_owner.position[0] = 11.0 * 4096;
  QTask* s = SoundSys_CreateSound(owner_, "shot");
  ASSERT_NE(s, nullptr);
  int ticks = 0;
  while (QTask_FirstChild(owner_) && ticks < 100) {
    Tick();
    ++ticks;
    EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  }
  EXPECT_EQ(ticks, 16);
  EXPECT_EQ(SoundSys_GetInstanceList()->count, 0u);

  // In earshot it plays; a sample that is not loaded ends at its first tick.
  g_owner.position[0] = 0.0;
  s = SoundSys_CreateSound(owner_, "shot");
  Tick();
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  EXPECT_EQ(QTask_As<SoundDefPlaying>(s)->emitter.flags, u32(SoundEmitterFlag_Positional));
  Sound_UnloadSample("LOCAL:shot.wav");
  SoundSys_StopAll();
  Tick();
  EXPECT_EQ(QTask_FirstChild(owner_), nullptr);
}

TEST_F(SoundTest, TheOwnersFrameLevelsAndSampleSlotDriveTheVoice) {
  PutSample("a.wav", 22050);
  PutSample("b.wav", 22050);
  LoadScripts(Sound("s", "a", "0.8, 0.0, 100.0, -1, -1, 0, -1.0, 1") + ";\n");
  SoundValueArray* v = Values(1);
  g_owner.position[0] = 4096.0;
  g_owner.withOrientation = true;
  // A quarter turn about z: the offset's x becomes y.
  const f32 turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(g_owner.orientation, turn, sizeof turn);
  QTask* s = SoundSys_CreateSound(owner_, "s");
  ASSERT_NE(s, nullptr);
  const f64 offset[3] = {100.0, 0.0, 0.0};
  SoundSys_SetPosition(s, offset);
  SoundSys_SetLevels(s, -1.0f, 0.66f);
  SoundSys_SetParameter(s, 1.25f);
  Tick();
  auto* p = QTask_As<SoundDefPlaying>(s);
  EXPECT_EQ(p->level1, 0.8f);
  EXPECT_EQ(p->level2, 0.66f);
  EXPECT_EQ(p->worldPosition[0], 4096.0);
  EXPECT_EQ(p->worldPosition[1], 100.0);
  const SoundVoice* va = FindVoice(p->sampleHash);
  ASSERT_NE(va, nullptr);
  EXPECT_EQ(va->params.pitch, 1.25f);
  EXPECT_NEAR(va->params.volume, 0.8f * 0.66f * (1.0f - f32(std::sqrt(4096.0 * 4096.0 + 100.0 * 100.0) / (100.0 * 4096.0))), 1e-5f);
  EXPECT_EQ(va->flags, u32(SoundEmitterFlag_Positional | SoundEmitterFlag_Repeat));
  const u32 oldSerial = va->serial;

  // The owner names another sample in the slot: a new voice, the old one gone a tick later.
  const char* other = "b";
  v->slots[0].name = other;
  Tick();
  EXPECT_STREQ(p->sampleName, "b");
  const SoundVoice* vb = FindVoice(p->sampleHash);
  ASSERT_NE(vb, nullptr);
  EXPECT_NE(vb->serial, oldSerial);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 2u);
  Tick();
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  EXPECT_EQ(FindVoice(p->sampleHash), vb);

  // Non-positional: refreshed at any distance, without fall-off.
  g_owner.position[0] = 1.0e9;
  SoundSys_SetNonPositional(s, 1);
  // The playing channel still falls off, so that voice is released; the next refresh starts
  // a channel without fall-off.
  Tick(2);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  EXPECT_NEAR(SoundSys_GetFirstActiveVoice()->params.volume, 0.8f * 0.66f, 1e-6f);
  SoundSys_SetNonPositional(s, 0);
  Tick(2);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);

  // The owner dies: its sound goes with it and the voice within a tick.
  g_owner.position[0] = 0.0;
  Tick();
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  QTask_Delete(owner_);
  owner_ = QTask_New(game_, ownerType_, nullptr);
  EXPECT_EQ(SoundSys_GetInstanceList()->count, 0u);
  Tick(2);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
}

TEST_F(SoundTest, ASoundUnderAnOwnerThatAnswersNothingSoundsAtItsPosition) {
  PutSample("a.wav", 22050);
  LoadScripts(Sound("s", "a") + ";\n");
  QTask* level = Level_New(game_);
  QTask* dynamic = QTask_New(level, QTaskType_FindByName("Dynamic"), nullptr);
  ASSERT_EQ(Level_GetDynamicRoot(), dynamic);
  QTask* s = SoundSys_CreateSound(dynamic, "s");
  const f64 at[3] = {-5000.0, 12.5, 3.0};
  SoundSys_SetPosition(s, at);
  QTask_CallChildren(dynamic, QTaskEvent_Run, nullptr);
  QTask_Call(listener_, QTaskEvent_Run, nullptr);
  const SoundVoice* v = SoundSys_GetFirstActiveVoice();
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v->params.position[i], at[i]);
  QTask_Delete(level);
}

TEST_F(SoundTest, NineSoundsScriptsAreTooManyAndAMissingScriptIsNothing) {
  SoundSys_LoadDefinitions(game_, "LOCAL:nowhere");
  EXPECT_EQ(QTask_ChildCount(QTask_LastChild(game_)), 1u);  // the folder task with its script task
  for (int i = 1; i < 8; ++i) SoundSys_LoadDefinitions(game_, "LOCAL:nowhere");
  EXPECT_EQ(SoundSys_GetDefinitionRootList()->count, 8u);
  EXPECT_EQ(SoundSys_CreateSound(owner_, "x"), nullptr);
  EXPECT_EQ(CatchFatalAbandoning([&] { SoundSys_LoadDefinitions(game_, "LOCAL:nowhere"); }), "QTaskList is full");
}

}  // namespace
