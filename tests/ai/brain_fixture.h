// The navigation ground with the HumanAI module started and "MISSION:" under the working
// directory: soldiers are test bodies with a real brain whose mission script is written by the
// test, loaded by the brain's level load and run by its ticks.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ai/aiaction.h"
#include "ai/aievent.h"
#include "ai/aistates.h"
#include "ai/config_ai.h"
#include "ai/humanai.h"
#include "core/file.h"
#include "core/level/loader.h"
#include "humans/humandamage.h"
#include "humans/humanplayerstates.h"
#include "tests/ai/ainav_fixture.h"

class BrainTest : public AINavTest {
 protected:
  void SetUp() override {
    AINavTest::SetUp();
    FS_SetAlias("MISSION:", "LOCAL:mission/");
    std::filesystem::create_directories("mission/AI");
    std::filesystem::create_directories("common/ai");
    // Each common script tells that it ran by its index in script integer 0.
    for (i32 i = 0; i < i32(kHumanAICommonScripts); ++i)
      Write(std::string("common/ai/") + kCommonNames[i] + ".qsc",
            "AIFunction_SetScriptIntegerValue(0, " + std::to_string(i) + ");\n");
    HumanAIConfig_DefineType();
    HumanAI_Init();
    // What the program hands the bodies from the brains: the world events reach the brains
    // through their bodies, and the bodies' noises become world events.
    QTaskType_SetHandler(Human_GetTypeId(), HumanAI_GetWorldEventId(), HumanAI_ForwardWorldEvent);
    Human_SetFootstepEventRaise(HumanAI_RaiseWorldEvent);
    HumanPlayer_SetWorldEventRaise(HumanAI_RaiseWorldEvent);
    HumanAIConfig_Load(level_);
    graph_ = NewGraph();
    AddNode(graph_, 0, 0, 0, 0, 20.0f);
    Level_SetTaskID(kGraphId, &graph_->graph.task);
  }
  void TearDown() override {
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    HumanPlayer_SetWorldEventRaise(nullptr);
    Human_SetFootstepEventRaise(nullptr);
    QTaskType_SetHandler(Human_GetTypeId(), HumanAI_GetWorldEventId(), nullptr);
    HumanAI_Shutdown();
    HumanAIConfig_Shutdown();
    AINavTest::TearDown();
  }

  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // The mission script of the soldier with that level id.
  static void WriteMission(i32 id, const std::string& text) {
    Write("mission/AI/" + std::to_string(id) + ".qsc", text);
  }

  // A body of the team at a place, facing +y, with a brain of level id `id` on the graph,
  // loaded as a level loads it (its mission script, graph, detection and settings).
  HumanAI* NewSoldier(i32 id, Vec3d at = {}, i32 team = HUMAN_TEAM_BAD, const char* type = "AITYPE_PATROL_AK") {
    Human* body = NewBody(at, team);
    Human_Position(body) = at;
    QTask* t = QTask_New(Human_Task(body), HumanAI_GetTypeId(), nullptr);
    HumanAI* ai = HumanAI_Of(t);
    std::snprintf(ai->aiTypeName, sizeof ai->aiTypeName, "%s", type);
    ai->graphId = kGraphId;
    Level_SetTaskID(id, t);
    u8 levelLoad = 1;
    QTask_Call(t, ParamEvent_LevelLoaded(), &levelLoad);
    return ai;
  }

  // The warnings so far without their heading, and forgotten.
  std::vector<std::string> TakeWarnings() {
    std::vector<std::string> out;
    for (const std::string& w : catcher_.Warnings())
      out.push_back(w.rfind("Warning:\n\n", 0) == 0 ? w.substr(10) : w);
    catcher_.ClearWarnings();
    return out;
  }

  // Restarts the module on the common scripts the game ships; false (nothing done) when the
  // source folder is not known.
  static bool UseShippedCommonScripts() {
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    if (!source) return false;
    HumanAI_Shutdown();
    for (const char* name : kCommonNames) {
      const std::string file = std::string("common/ai/") + name;
      std::filesystem::remove(file + ".qvm");
      std::filesystem::copy_file(std::string(source) + "/content/" + file + ".qsc", file + ".qsc",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    HumanAI_Init();
    return true;
  }

  static void Run(HumanAI* ai, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) QTask_Call(&ai->header, QTaskEvent_Run, nullptr);
  }
  static Human* Body(HumanAI* ai) { return HumanAI_GetBody(ai); }
  static u32 Queued(HumanAI* ai, u32 type) { return List_Count(&ai->eventQueues[type]); }
  static AIAction* ActionAt(HumanAI* ai, u32 depth) {
    ListNode* n = List_First(&ai->actionStack);
    for (u32 i = 0; i < depth && n->next; ++i) n = n->next;
    return n->next ? reinterpret_cast<AIAction*>(n) : nullptr;
  }

  static constexpr i32 kGraphId = 900;
  static constexpr const char* kCommonNames[kHumanAICommonScripts] = {
      "rpg", "gunner", "sniper", "veska", "dromm", "kastel", "civilian", "patrol", "guard"};
  AIGraph* graph_ = nullptr;
};

// A script that ranks the listed event types in order on CREATE.
inline std::string Ranks(std::initializer_list<const char*> types) {
  std::string s = "if (AIFunction_GetCurrentEventType() == AIEVENT_CREATE) {\n";
  for (const char* t : types) s += std::string("  AIFunction_SetEventPriority(") + t + ");\n";
  return s + "}\n";
}
// A line that runs `body` while dispatching the event type.
inline std::string On(const char* type, const std::string& body) {
  return std::string("if (AIFunction_GetCurrentEventType() == ") + type + ") { " + body + " }\n";
}
