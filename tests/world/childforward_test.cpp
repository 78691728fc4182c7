// The child forwarders: the tick and the three world events reach each direct child in child
// order, survive children that delete themselves or a sibling, reach children appended during
// the walk by the rules of the walk, skip children without a handler and never descend.
#include "world/childforward.h"

#include "core/childforward.h"
#include "tests/world/world_fixture.h"
#include "world/rigiddyncubeobj.h"

namespace {

// What a child's handler does the first time it is called. The handler resets the field to None,
// so on a second pass over the same children each one only logs its name.
enum class Act { None, DeleteSelf, DeleteNext, DeleteSelfAndNext, Append };

// The size of this struct is registered as the task type's size, which gives every test task room
// for a name and an act behind its header.
struct Child {
  QTask header;
  char name;
  Act act;
};

// A handler is a plain function with no link to the fixture, so the log, the expected record and
// the child type are globals. A test clears the log before each pass it measures.
std::string g_walk;
void* g_expectedRecord = nullptr;
int g_wrongRecords = 0;
u16 g_childType = kQTaskTypeUndefined;

void OnEvent(QTask* task, void* record) {
  auto* c = QTask_As<Child>(task);
  g_walk += c->name;
  if (record != g_expectedRecord) ++g_wrongRecords;
  // The act is copied out and cleared before the switch, because deleting the task may take c with
  // it. Nothing may read c or task after a self-delete.
  const Act act = c->act;
  c->act = Act::None;  // once: later passes only log
  // Taken before anything is deleted, as the two-delete case still needs the sibling after its own
  // task is gone.
  QTask* next = QTask_NextSibling(task);
  switch (act) {
    case Act::None: break;
    case Act::DeleteSelf: QTask_Delete(task); break;
    case Act::DeleteNext: QTask_Delete(next); break;
    case Act::DeleteSelfAndNext:
      QTask_Delete(task);
      QTask_Delete(next);
      break;
    case Act::Append: {
      // The new child lands at the end of the parent's list. It gets no act of its own, so a pass
      // cannot append without end.
      auto* e = QTask_As<Child>(QTask_New(task->parent, g_childType, nullptr));
      e->name = 'e';
      e->act = Act::None;
      break;
    }
  }
}

class ChildForwardTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    g_childType = QTaskType_Define("ForwardChild", sizeof(Child), QTask_GetBaseType(), 0);
    silent = QTaskType_Define("SilentChild", sizeof(Child), QTask_GetBaseType(), 0);
  }
  // The types go in the reverse of their definition order. RigidDynCubeObj_UndefineType also runs
  // after tests that never defined that type.
  void TearDown() override {
    QTaskType_Undefine(silent);
    QTaskType_Undefine(g_childType);
    RigidDynCubeObj_UndefineType();
    WorldFixture::TearDown();
  }

  // Type 0 stands for g_childType, so a caller names a type only to get a different one, such as
  // silent.
  QTask* Add(QTask* parent, char name, Act act = Act::None, u16 type = 0) {
    auto* c = QTask_As<Child>(QTask_New(parent, type ? type : g_childType, nullptr));
    c->name = name;
    c->act = act;
    return &c->header;
  }
  static std::string Names(QTask* parent) {
    std::string s;
    for (QTask* c = QTask_FirstChild(parent); c; c = QTask_NextSibling(c)) s += QTask_As<Child>(c)->name;
    return s;
  }

  u16 silent = kQTaskTypeUndefined;
};

TEST_F(ChildForwardTest, EveryForwarderWalksTheChildrenSafelyAndPassesItsRecord) {
  // Must come before the table below, which asks for the parent-moved event id while it is being
  // filled; without the type that id is not allocated.
  RigidDynCubeObj_DefineType();
  const struct {
    const char* name;
    void (*forward)(QTask*, void*);
    int event;
    // The tick is handed a record like the others, but its handlers must see null.
    bool passesRecord;
  } forwarders[] = {
      {"tick", Task_RunChildren, QTaskEvent_Run, false},
      {"insert", Task_ForwardWorldInsertToChildren, DynCubeTreeEvent_WorldInsert(), true},
      {"remove", Task_ForwardWorldRemoveToChildren, DynCubeTreeEvent_WorldRemove(), true},
      {"parent moved", Task_ForwardParentMoveToChildren, RigidDynCubeObjEvent_ParentMoved(), true},
  };
  const struct {
    const char* name;
    std::vector<std::pair<char, Act>> children;
    // With b appending, e is reached in the same pass because c still lies between them: "abce".
    // With c appending, the walk has already settled that nothing follows, so e waits for the
    // second pass: "abc", then "abce". When a deletes itself and b, the passes give "ac" and "c".
    std::string first, second;  // what two passes reach
  } walks[] = {
      {"none", {}, "", ""},
      {"delete self", {{'a', Act::DeleteSelf}, {'b', Act::None}, {'c', Act::None}}, "abc", "bc"},
      {"delete next", {{'a', Act::DeleteNext}, {'b', Act::None}, {'c', Act::None}}, "ac", "ac"},
      {"delete both", {{'a', Act::DeleteSelfAndNext}, {'b', Act::None}, {'c', Act::None}}, "ac", "c"},
      {"append before the last ran", {{'a', Act::None}, {'b', Act::Append}, {'c', Act::None}}, "abce", "abce"},
      {"append in the last", {{'a', Act::None}, {'b', Act::None}, {'c', Act::Append}}, "abc", "abce"},
  };
  Child record{};
  for (const auto& f : forwarders) {
    // Only the event under test has a handler, and it is removed after the walks. A forwarder that
    // sent another event would leave the log empty and fail.
    QTaskType_SetHandler(g_childType, f.event, OnEvent);
    for (const auto& w : walks) {
      SCOPED_TRACE(std::string(f.name) + ": " + w.name);
      // Each walk needs a fresh parent, since the acts change the child list and are used up by
      // the first pass.
      QTask* parent = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
      for (auto [name, act] : w.children) Add(parent, name, act);
      g_expectedRecord = f.passesRecord ? &record : nullptr;
      g_wrongRecords = 0;
      g_walk.clear();
      f.forward(parent, &record);
      EXPECT_EQ(g_walk, w.first);
      g_walk.clear();
      f.forward(parent, &record);
      EXPECT_EQ(g_walk, w.second);
      EXPECT_EQ(g_wrongRecords, 0);
      QTask_Delete(parent);
    }
    QTaskType_SetHandler(g_childType, f.event, nullptr);
  }
}

// Child x has no handler and must be missing from the log, while g sits under a and has one, so
// its absence shows that the walk does not descend.
TEST_F(ChildForwardTest, ChildrenWithoutAHandlerAreSkippedAndGrandchildrenNotReached) {
  QTaskType_SetHandler(g_childType, QTaskEvent_Run, OnEvent);
  QTaskType_SetHandler(g_childType, DynCubeTreeEvent_WorldInsert(), OnEvent);
  QTask* parent = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  QTask* a = Add(parent, 'a');
  Add(a, 'g');
  Add(parent, 'x', Act::None, silent);
  Add(parent, 'b');
  g_expectedRecord = nullptr;
  g_walk.clear();
  Task_RunChildren(parent);
  EXPECT_EQ(g_walk, "ab");
  g_walk.clear();
  g_expectedRecord = parent;
  Task_ForwardWorldInsertToChildren(parent, parent);
  EXPECT_EQ(g_walk, "ab");
  // Child x is still in the list, so it was passed over and not removed.
  EXPECT_EQ(Names(parent), "axb");
  QTask_Delete(parent);
}

// The forwarder must cope with an id outside the table. The ASSERT ends the test early if the id
// turns out to be valid, since the rest would then prove nothing.
TEST_F(ChildForwardTest, AnEventNotAllocatedReachesNobody) {
  // The rigid type is not defined: its parent-moved event is not allocated, and its getter's
  // answer lies past the handler table.
  ASSERT_GE(RigidDynCubeObjEvent_ParentMoved(), kQTaskMaxEvents);
  QTask* parent = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  Add(parent, 'a');
  g_walk.clear();
  Task_ForwardParentMoveToChildren(parent, nullptr);
  EXPECT_EQ(g_walk, "");
  QTask_Delete(parent);
}

}  // namespace
