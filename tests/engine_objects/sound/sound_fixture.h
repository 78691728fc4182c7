// A fresh working directory with the core, the audio layer (mix to memory) and every sound
// module started; helpers write sample files and sounds scripts, and run ticks in the order
// the game runs them: controller, owners, listener.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/animation/animtrigger.h"
#include "engine_objects/sound/soundsys.h"
#include "level/level.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound.h"
#include "platform/host/sound.h"
#include "platform/localfile.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/sample_files.h"

// An owner that answers the owner query from the fixture's fields.
struct OwnerState {
  // While false, Owner_Query leaves the query as the asker filled it.
  bool answer = false;
  f64 position[3] = {0, 0, 0};
  f32 orientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool withOrientation = false;
  SoundValueArray* values = nullptr;
};
// Global because the query handler is a plain function that cannot reach the fixture. SetUp resets
// it, so no position carries over to the next test.
inline OwnerState g_owner;

// Hands out pointers into g_owner rather than values, so they stay valid after the call.
// Orientation is given only on request, which lets a test have an owner with a position alone.
inline void Owner_Query(QTask*, void* param) {
  auto* q = static_cast<SoundOwnerQuery*>(param);
  if (!g_owner.answer) return;
  q->position = g_owner.position;
  if (g_owner.withOrientation) q->orientation = g_owner.orientation;
  q->values = g_owner.values;
}
// Passes the run on, so sounds below a nested owner run too.
inline void Owner_Run(QTask* task, void*) { QTask_CallChildren(task, QTaskEvent_Run, nullptr); }

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tolvar-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directories("common");
    std::filesystem::create_directories("mission");
    g_owner = OwnerState{};
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Sound_SetCurrentTick(0);
    // Chosen before Audio_Init, which starts the output; changing it later takes a restart of the
    // audio layer.
    HostSound_SetOutput(HostSoundOutput::Memory);
    Audio_Init();
    // The platform keeps its listener across restarts.
    const Mat3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
    const f64 origin[3] = {0, 0, 0};
    Sound_SetListener(&identity, origin, origin);
    Script_Init();
    QTask_Init();
    SoundSys_Init();
    SoundSysMicrophone_Init();
    SoundDefGroup_Init();
    SoundDefSound_Init();
    SoundDefGraph_Init();
    SoundDefTriggerOnce_Init();
    AnimTrigger_Init();
    ParamTypes_Init();
    Level_Init();
    SoundManager_Init();
    AnimSound_Init();
    ownerType_ = QTaskType_Define("TestOwner", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(ownerType_, QTaskEvent_Run, Owner_Run);
    QTaskType_SetHandler(ownerType_, SoundEvent_OwnerPosition(), Owner_Query);
    SoundSys_SetTickRate(30);
    // Two separate trees: the controller hangs under root_, while owner and listener share game_,
    // so a test can run each part by itself.
    root_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    controller_ = SoundSys_CreateController(root_);
    game_ = QTask_New(nullptr, ownerType_, nullptr);
    owner_ = QTask_New(game_, ownerType_, nullptr);
    listener_ = Microphone_Create(game_, nullptr);
  }
  // Takes down in reverse: voices first, then the tasks, then the type they were made from, then
  // the modules from the last started to the first.
  void TearDown() override {
    SoundSys_StopAll();
    // Freed after the voices have stopped and while the memory module is still up.
    if (values_) Mem_Free(values_);
    QTask_Delete(game_);
    QTask_Delete(root_);
    QTaskType_Undefine(ownerType_);
    AnimSound_Shutdown();
    SoundManager_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    AnimTrigger_Shutdown();
    SoundDefTriggerOnce_Shutdown();
    SoundDefGraph_Shutdown();
    SoundDefSound_Shutdown();
    SoundDefGroup_Shutdown();
    SoundSysMicrophone_Shutdown();
    SoundSys_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    Audio_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    Mem_Shutdown();
    HostSound_SetOutput(HostSoundOutput::Device);
    // The process leaves the directory before it is removed, so it is not left standing in one
    // that no longer exists.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    // A warning logged at any point, shutdown included, fails the test; comparing with an empty
    // list prints the texts.
    EXPECT_EQ(errors_.Warnings(), std::vector<std::string>{});
  }

  static void Put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(Bytes_WriteFile(path, Bytes(text.begin(), text.end()))) << path;
  }
  // A held 16-bit sample of `frames` frames at 22050 Hz, loaded as "LOCAL:<path>".
  static void PutSample(const std::string& path, u32 frames, bool load = true) {
    std::vector<i16> s(frames);
    // A repeating ramp from 0 to 1999, so the sample is not silence: frame 54 holds 1998 and frame
    // 55 wraps to 35.
    for (u32 i = 0; i < frames; ++i) s[i] = i16((i * 37u) % 2000);
    ASSERT_TRUE(Bytes_WriteFile(path, SampleFile_Pcm16(1, 1, 22050, s))) << path;
    // Without loading, the file is only written, for tests that load a whole folder themselves.
    if (load) Sound_LoadSample(("LOCAL:" + path).c_str());
  }
  // Writes the common (and, when given, the mission) sounds script and loads them in order.
  void LoadScripts(const std::string& common, const std::string& mission = "") {
    Put("common/sounds.qsc", common);
    // This folder ends in a slash and the mission's does not; the loader has to take both forms.
    SoundSys_LoadDefinitions(game_, "LOCAL:common/");
    if (!mission.empty()) {
      Put("mission/sounds.qsc", mission);
      SoundSys_LoadDefinitions(game_, "LOCAL:mission");
    }
  }

  // One game tick: the controller retires, the owners run, the listener refreshes.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The controller goes first, so a voice refreshed in one tick still counts as fresh when the
      // next begins.
      QTask_Call(controller_, QTaskEvent_Run, nullptr);
      QTask_CallChildren(owner_, QTaskEvent_Run, nullptr);
      QTask_Call(listener_, QTaskEvent_Run, nullptr);
    }
  }
  void MoveListener(f64 x, f64 y, f64 z) {
    const f32 o[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const f64 p[3] = {x, y, z};
    // Only moves the listener; volumes follow at its next run.
    Microphone_Update(listener_, o, p);
  }
  // Also makes the owner answer, or the values would not be seen. Call it once per test, since
  // TearDown frees only the last array.
  SoundValueArray* Values(i32 n) {
    values_ = SoundSys_AllocHandles(n);
    g_owner.values = values_;
    g_owner.answer = true;
    return values_;
  }

  // Fills in what identifies a sample, two hashes of its name without folder and extension. The
  // serial starts at 0, which means not yet played.
  static SoundEmitter Emitter(const char* sample, u32 flags = 0) {
    SoundEmitter e{};
    char a[kSoundBaseNameSize];
    std::snprintf(a, sizeof a, "%s", sample);
    e.hash101 = Sound_HashName101(a);
    e.hash = Sound_HashName(a);
    e.flags = flags;
    SoundParams_Reset(&e.params);
    return e;
  }
  static const SoundVoice* FindVoice(u32 hash) {
    // Plays of one wave share a hash, so this finds only the first of them in list order.
    for (const SoundVoice* v = SoundSys_GetFirstActiveVoice(); v; v = v->next)
      if (v->hash == hash) return v;
    return nullptr;
  }

  std::string dir_;
  std::filesystem::path old_;
  ErrorCatcher errors_;
  u16 ownerType_ = kQTaskTypeUndefined;
  QTask* root_ = nullptr;
  QTask* controller_ = nullptr;
  QTask* game_ = nullptr;
  QTask* owner_ = nullptr;
  // Owned by game_. A test that deletes it must create another before the next Tick.
  QTask* listener_ = nullptr;
  SoundValueArray* values_ = nullptr;
};
