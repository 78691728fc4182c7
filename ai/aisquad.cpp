/*
 * Keeps a fixed pool of eight squads, one for each enemy being fought, and links those in use
 * through a list. AISquad_Join looks up the target in that list first and takes a free slot only
 * when no squad has it; AISquad_Leave hands the slot back through AISquad_Free with the last
 * member. Members are known by their body task, not their brain. AISquad_Init must run before
 * anything else, since it sets up the list that the other calls walk.
 */
#include "ai/aisquad.h"

#include "ai/aidetection.h"
#include "ai/humanai.h"
#include "world/dyncubeobj.h"

namespace {

struct Module {
  AISquad squads[kAISquadCount];
  List used;
} g_m;

AISquad* SquadOf(ListNode* node) {
  // The cast is valid only while node is the first field of AISquad; moving it stops the build
  // here.
  static_assert(offsetof(AISquad, node) == 0);
  return reinterpret_cast<AISquad*>(node);
}

QTask* BodyOf(HumanAI* brain) { return brain->header.parent; }

i32 MemberIndex(const AISquad* squad, const QTask* body) {
  for (i32 i = 0; i < squad->memberCount; ++i)
    if (squad->members[i] == body) return i;
  return -1;
}

void RefreshPoint(AISquad* squad, QTask* target) {
  if (!QTaskType_IsA(target->type, DynCubeObj_GetTypeId())) return;
  const Vec3d& p = *DynCubeObj_GetPosition(target);
  squad->targetPoint[0] = p.x;
  squad->targetPoint[1] = p.y;
  squad->targetPoint[2] = p.z;
}

}  // namespace

void AISquad_Init() {
  List_Init(&g_m.used);
  for (AISquad& s : g_m.squads) {
    s = AISquad{};
    // The reset above leaves zeros, and 0 could pass for a real state, so each slot gets -1 for
    // none.
    for (i32& st : s.memberStates) st = -1;
  }
}

void AISquad_Shutdown() {
  while (List_First(&g_m.used)->next) AISquad_Free(SquadOf(List_First(&g_m.used)));
}

AISquad* AISquad_Join(HumanAI* brain, QTask* target) {
  if (!target) return nullptr;
  QTask* body = BodyOf(brain);
  // The list ends in a tail node whose next is null, so an empty list skips the loop at once.
  for (ListNode* n = List_First(&g_m.used); n->next; n = n->next) {
    AISquad* s = SquadOf(n);
    if (QTaskHandle_Get(s->target) != target) continue;
    // A member joining again stays one member; a full squad takes nobody more.
    if (MemberIndex(s, body) < 0) {
      // The 33rd body is turned away; no second squad is opened for the same enemy.
      if (s->memberCount >= i32(kAISquadMembers)) return nullptr;
      s->members[s->memberCount] = body;
      s->memberStates[s->memberCount] = -1;
      ++s->memberCount;
    }
    RefreshPoint(s, target);
    return s;
  }
  for (AISquad& s : g_m.squads) {
    if (s.inUse) continue;
    s.inUse = 1;
    s.target = QTaskHandle_New(target);
    s.members[0] = body;
    s.memberStates[0] = -1;
    s.memberCount = 1;
    s.lostMembers = 0;
    RefreshPoint(&s, target);
    List_AddTail(&g_m.used, &s.node);
    return &s;
  }
  return nullptr;
}

void AISquad_Leave(AISquad* squad, HumanAI* brain, u8 lost) {
  if (!squad || !squad->inUse) return;
  if (squad->memberCount <= 1) {
    AISquad_Free(squad);
    return;
  }
  const i32 i = MemberIndex(squad, BodyOf(brain));
  if (i < 0) return;
  // The last member fills the gap: with A B C D, removing B gives A D C and count 3. Indices
  // therefore change, and callers must look a member up anew.
  const i32 last = squad->memberCount - 1;
  squad->members[i] = squad->members[last];
  squad->memberStates[i] = squad->memberStates[last];
  squad->members[last] = nullptr;
  squad->memberStates[last] = -1;
  squad->memberCount = last;
  if (lost) ++squad->lostMembers;
}

void AISquad_Free(AISquad* squad) {
  // A second call must not release the handle or unlink the node again.
  if (!squad->inUse) return;
  if (squad->target) QTaskHandle_Release(squad->target);
  squad->target = nullptr;
  squad->inUse = 0;
  for (i32 i = 0; i < squad->memberCount; ++i) {
    squad->members[i] = nullptr;
    squad->memberStates[i] = -1;
  }
  squad->memberCount = 0;
  List_Remove(&squad->node);
}

void AISquad_SetMemberState(AISquad* squad, HumanAI* brain, i32 state) {
  const i32 i = squad ? MemberIndex(squad, BodyOf(brain)) : -1;
  if (i >= 0) squad->memberStates[i] = state;
}

i32 AISquad_GetMemberState(const AISquad* squad, HumanAI* brain) {
  const i32 i = squad ? MemberIndex(squad, BodyOf(brain)) : -1;
  return i >= 0 ? squad->memberStates[i] : -1;
}

i32 AISquad_CountMembersInState(const AISquad* squad, i32 state) {
  i32 n = 0;
  // A null squad ends the loop before its first pass and counts 0.
  for (i32 i = 0; squad && i < squad->memberCount; ++i)
    if (squad->memberStates[i] == state) ++n;
  return n;
}

u32 AISquad_GetUsedCount() { return List_Count(&g_m.used); }

bool HumanAI_HasTarget(HumanAI* brain) { return brain->squad != nullptr; }

QTask* HumanAI_GetSquadTarget(HumanAI* brain) {
  return brain->squad ? QTaskHandle_Get(brain->squad->target) : nullptr;
}

DetectionSlot* HumanAI_GetSquadTargetSlot(HumanAI* brain) {
  QTask* target = HumanAI_GetSquadTarget(brain);
  return target ? AIDetection_FindSlot(&brain->detection, target) : nullptr;
}
