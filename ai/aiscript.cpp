// The AIFunction_ script functions and the AI script constants. Every function works on the
// current brain of the dispatch context; called where there is none (a level script), it does
// nothing and gives 0. Scripts give metres, degrees and seconds; the brain keeps world units,
// radians and ticks.
#include <cmath>
#include <cstring>

#include "ai/aievent.h"
#include "ai/humanai.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "humans/human.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"

namespace {

// Lets scripts read and change the brain that is being dispatched. The registration functions at
// the end walk two tables, one tying script names to handlers and one naming integer constants.
// When a script calls a name, its handler reads the arguments, fetches the brain from the dispatch
// context, converts units where needed and fills the result record it was given. The handlers
// share no state of their own: what they change lives in the brain, its action stack or the AI
// random generator.
constexpr f64 kDegrees = 0.017453292;
// World units in a metre, so a script's 2.5 m is stored as 10240.
constexpr f64 kMetres = 4096.0;

// Null outside a dispatch, which is why the handlers test it before touching a field.
HumanAI* Brain() { return HumanAI_GetDispatchContext()->brain; }

// Fills all the value fields, so the caller finds the same number whether it reads the result as
// an integer or as a real.
ScriptValue* Int(ScriptValue* out, i32 v) {
  out->intValue = v;
  out->realValue = v;
  out->stringValue = "";
  return out;
}

// The integer field is cut towards zero, 2.7 giving 2 and -2.7 giving -2, so the value has to fit
// an i32.
ScriptValue* Real(ScriptValue* out, f64 v) {
  out->intValue = i32(v);
  out->realValue = v;
  out->stringValue = "";
  return out;
}

// Functions without a result still fill the record, so nothing stale is left in it.
ScriptValue* None(ScriptValue* out) { return Int(out, 0); }

// What a setter's argument is given in (an enumeration, since not every compiler takes a real
// as a template argument).
enum class Unit { Metres, Degrees };
// Anything that is not Metres is scaled as degrees, so a further unit needs its own case here.
constexpr f64 ScaleOf(Unit u) { return u == Unit::Metres ? kMetres : kDegrees; }

// A setter of one brain field from the first argument, converted.
template <f64 HumanAI::* field, Unit unit>
ScriptValue* SetReal(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // The field and the unit are template arguments because handlers are registered as plain
  // functions with 0 as user data; each pair becomes a handler of its own. With Degrees, 90 is
  // stored as about 1.5708.
  const f64 v = Script_GetRealArg(args, 0) * ScaleOf(unit);
  if (HumanAI* ai = Brain()) ai->*field = v;
  return None(out);
}

// A view length: the alarm length follows when it is smaller.
template <f64 HumanAI::* length, f64 HumanAI::* alarm>
ScriptValue* SetLength(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const f64 v = Script_GetRealArg(args, 0) * kMetres;
  if (HumanAI* ai = Brain()) {
    ai->*length = v;
    // Raises the alarm length but never lowers it: a view of 50 m lifts an alarm length of 30 m to
    // 50 m and leaves one of 80 m alone. A script that wants a shorter alarm length must set it
    // after the view length.
    if (ai->*alarm < v) ai->*alarm = v;
  }
  return None(out);
}

template <i32 HumanAI::* field>
ScriptValue* SetInt(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // The number is stored as given, without a range check. For the task ids, -1 means none, and the
  // status and distance functions below test for it before looking up a task.
  const i32 v = Script_GetIntArg(args, 0);
  if (HumanAI* ai = Brain()) ai->*field = v;
  return None(out);
}

template <i32 HumanAI::* field>
ScriptValue* GetInt(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  HumanAI* ai = Brain();
  // Without a brain the answer is 0, not the -1 that marks an unset id.
  return Int(out, ai ? ai->*field : 0);
}

ScriptValue* DefaultHandler(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  // A brain alone is not enough: the common script runs only while the dispatch context also holds
  // an event queue.
  if (HumanAI* ai = Brain(); ai && HumanAI_GetDispatchContext()->queue) HumanAI_RunCommonScript(ai);
  return None(out);
}

void RemoveByRank(HumanAI* ai, i32 rank) {
  // Restarted after each removal: an end operation may remove further actions.
  for (;;) {
    AIAction* found = nullptr;
    // The list ends in a sentinel whose next is null, so the test on n->next stops before the
    // sentinel is read as an action. The cast relies on the list node lying at the start of
    // AIAction.
    for (ListNode* n = List_First(&ai->actionStack); n->next; n = n->next)
      if (reinterpret_cast<AIAction*>(n)->rank == rank) {
        found = reinterpret_cast<AIAction*>(n);
        break;
      }
    if (!found) return;
    // The outer loop ends only when no action of this rank is left, so it relies on this call
    // taking the action off the stack.
    HumanAI_RemoveAction(ai, found);
  }
}

ScriptValue* RemoveAlarmActions(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  HumanAI* ai = Brain();
  // Actions are matched by rank, not by the event that started them, so any action sharing the
  // alarm event's rank goes too. A negative rank, also used here for a missing brain, removes
  // nothing.
  const i32 rank = ai ? HumanAI_GetEventRank(ai, AIEVENT_ALARMON) : -1;
  if (rank >= 0) RemoveByRank(ai, rank);
  return None(out);
}

ScriptValue* SetEventPriority(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 type = Script_GetIntArg(args, 0);
  HumanAI* ai = Brain();
  // The negative test comes before the cast to u32 below, where -1 would turn into 4294967295.
  // Without a brain neither branch runs, so there is no warning either.
  if (ai && (type < 0 || type >= i32(kAIEventTypes)))
    Sys_Warning("HumanAI: event type #%d has no priority (0 to %u)", type, kAIEventTypes - 1);
  else if (ai)
    HumanAI_SetEventPriority(ai, u32(type));
  return None(out);
}

ScriptValue* SetInvulnerability(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 v = Script_GetIntArg(args, 0);
  // Narrowed to a byte, so scripts should pass 0 or 1; 256 would be stored as 0.
  if (HumanAI* ai = Brain()) ai->invulnerable = u8(v);
  return None(out);
}

ScriptValue* SetInstantDeath(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 v = Script_GetIntArg(args, 0);
  // The brain keeps the opposite sense: a script's 0 sets the off flag to 1, and any other value
  // clears it.
  if (HumanAI* ai = Brain()) ai->instantDeathOff = v == 0 ? 1 : 0;
  return None(out);
}

// A slot outside its range is refused, so that a script cannot write past the brain's slots.
bool SlotOk(i32 slot, u32 count, const char* kind) {
  // With a count of 8, slots 0 to 7 pass, while -1 and 8 are refused with a warning. Count is cast
  // so that the comparison stays signed.
  if (slot >= 0 && slot < i32(count)) return true;
  Sys_Warning("HumanAI: script %s value slot #%d outside 0 to %u", kind, slot, count - 1);
  return false;
}

ScriptValue* SetScriptInteger(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 slot = Script_GetIntArg(args, 0);
  const i32 v = Script_GetIntArg(args, 1);
  // The brain is tested first, so a call without one does not warn about its slot. SlotOk must
  // come before the array access.
  if (HumanAI* ai = Brain(); ai && SlotOk(slot, kHumanAIScriptIntegers, "integer")) ai->scriptIntegers[slot] = v;
  return None(out);
}

ScriptValue* SetScriptReal(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 slot = Script_GetIntArg(args, 0);
  const f64 v = Script_GetRealArg(args, 1);
  if (HumanAI* ai = Brain(); ai && SlotOk(slot, kHumanAIScriptReals, "real")) ai->scriptReals[slot] = v;
  return None(out);
}

ScriptValue* GetScriptInteger(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 slot = Script_GetIntArg(args, 0);
  HumanAI* ai = Brain();
  // A refused slot reads as 0, the same as a slot holding 0; only the warning tells them apart.
  return Int(out, ai && SlotOk(slot, kHumanAIScriptIntegers, "integer") ? ai->scriptIntegers[slot] : 0);
}

ScriptValue* GetScriptReal(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 slot = Script_GetIntArg(args, 0);
  HumanAI* ai = Brain();
  return Real(out, ai && SlotOk(slot, kHumanAIScriptReals, "real") ? ai->scriptReals[slot] : 0.0);
}

// The task of a level id that a brain names, with the warning when there is none.
QTask* Named(i32 id, const char* what) {
  // Callers rule out -1 beforehand, so the warning points to an id that was set but matches no
  // task in the level, not to one left unset.
  QTask* t = Level_GetTaskByID(id);
  if (!t) Sys_Warning("%s ID #%d not defined", what, int(id));
  return t;
}

ScriptValue* GetAlarmControlStatus(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  HumanAI* ai = Brain();
  if (!ai || ai->alarmControlId == -1) return Int(out, 0);
  QTask* control = Named(ai->alarmControlId, "AlarmControl");
  const HumanAIObjectFunctions* f = HumanAI_GetObjectFunctions();
  // The callback is tested as well as the task, because the function table may lack an entry;
  // either one missing counts as alarm off.
  return Int(out, control && f->alarmIsOn && f->alarmIsOn(control) ? 1 : 0);
}

ScriptValue* GetGunnerStatus(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  HumanAI* ai = Brain();
  if (!ai || ai->gunnerId == -1) return Int(out, 0);
  QTask* gun = Named(ai->gunnerId, "StationaryGun");
  const HumanAIObjectFunctions* f = HumanAI_GetObjectFunctions();
  // Follows the same pattern as the alarm status: no gun, no callback or no gunner all give 0.
  return Int(out, gun && f->gunIsManned && f->gunIsManned(gun) ? 1 : 0);
}

ScriptValue* GetCurrentEventType(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  const AIEventEntry* e = HumanAI_GetCurrentEvent();
  // No current event is fatal rather than 0, since 0 could be taken for an event type. The read
  // below relies on Sys_Fatal not returning.
  if (!e) Sys_Fatal("EventStack empty");
  return Int(out, i32(e->type));
}

ScriptValue* IsEventBehind(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  HumanAI* ai = Brain();
  List* queue = HumanAI_GetDispatchContext()->queue;
  if (!ai || !queue) return Int(out, 0);
  const auto& m = ai->eyeOrientation.m;
  // Looks through the whole queue, not just the current event, and one event behind the eye is
  // enough.
  for (ListNode* n = List_First(queue); n->next; n = n->next) {
    const Vec3d& p = reinterpret_cast<AIEventEntry*>(n)->position;
    // Projects the offset from the eye onto column 1 of the eye's orientation, its forward axis.
    // With the eye at the origin looking along +y, an event at y = -5 gives -5 and counts as
    // behind; one exactly to the side gives 0 and does not.
    const f64 d = (p.x - ai->eyePosition.x) * m[0][1] + (p.y - ai->eyePosition.y) * m[1][1] +
                  (p.z - ai->eyePosition.z) * m[2][1];
    if (d < 0.0) return Int(out, 1);
  }
  return Int(out, 0);
}

ScriptValue* GetEventDistance(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  const AIEventEntry* e = HumanAI_GetCurrentEvent();
  HumanAI* ai = Brain();
  // Here a missing brain is fatal too, unlike in most handlers, because there is no distance to
  // give.
  if (!e || !ai) Sys_Fatal("No EVENT to distance");
  // The result stays in world units: an event 10 m from the eye gives 40960.
  return Real(out, Vec3d_Distance(e->position, ai->eyePosition));
}

ScriptValue* GetRandomValue(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const f32 maximum = f32(Script_GetRealArg(args, 0));
  // Needs no brain, but each call advances the random generator that GetAnimationToPlay also draws
  // from. The product is rounded to single precision before it is widened again.
  return Real(out, f64(f32(Rand_Float(*HumanAI_GetRandom())) * maximum));
}

ScriptValue* GetAlarmTriggerDistance(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  HumanAI* ai = Brain();
  // The failure value is -1.0 because 0 would be a possible distance.
  if (!ai || ai->alarmTriggerId == -1) return Real(out, -1.0);
  QTask* t = Named(ai->alarmTriggerId, "AlarmTrigger");
  // The type is checked before the cast below, which reads a position that an arbitrary task need
  // not have.
  if (!t || !QTaskType_IsA(t->type, RigidDynCubeObj_GetTypeId())) return Real(out, -1.0);
  // Measured from the brain's position, not from its eye as for events, and given in world units.
  return Real(out, Vec3d_Distance(ai->position, QTask_As<QObj>(t)->position));
}

ScriptValue* SetAnimationInterval(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const f64 minimum = Script_GetRealArg(args, 0);
  const f64 range = Script_GetRealArg(args, 1);
  if (HumanAI* ai = Brain()) {
    // Seconds become ticks at 30 per second, with fractions dropped: 2.5 s gives 75 ticks and 0.05
    // s gives 1.
    ai->animationIntervalMin = i32(minimum * 30.0);
    ai->animationIntervalRange = i32(range * 30.0);
    // Comes after both fields are written, so that the countdown starts from the new interval and
    // not the old one.
    HumanAI_RestartAnimationCountdown(ai);
  }
  return None(out);
}

ScriptValue* AddAnimationEntry(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 animation = Script_GetIntArg(args, 0);
  const f64 weight = Script_GetRealArg(args, 1);
  HumanAI* ai = Brain();
  if (!ai) return None(out);
  // The table has a fixed size; entries beyond it are dropped with a warning and those already
  // present stay.
  if (ai->animationEntryCount >= i32(kHumanAIAnimationEntries)) {
    Sys_Warning("Maximum number of animation entries (#%d) reached", int(kHumanAIAnimationEntries));
    return None(out);
  }
  // The weight is relative to those of the other entries, so the weights need not add up to 1.
  ai->animationEntries[ai->animationEntryCount++] = {animation, weight};
  return None(out);
}

ScriptValue* GetAnimationToPlay(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  HumanAI* ai = Brain();
  if (!ai) return Int(out, 0);
  const i32 count = ai->animationEntryCount;
  // Gives -1 instead of an animation number, and returns before the fallback at the end could
  // index entry -1.
  if (count <= 0) {
    Sys_Warning("No animation entries defined");
    return Int(out, -1);
  }
  RandState& rng = *HumanAI_GetRandom();
  f64 total = 0.0;
  for (i32 i = 0; i < count; ++i) total += ai->animationEntries[i].weight;
  // Weights that add up to almost nothing cannot steer the choice, so each entry gets an equal
  // chance. Two entries of 0.004 add up to 0.008 and take this way.
  if (total < 0.01) return Int(out, ai->animationEntries[Rand_Int(rng, u32(count))].animation);
  // Picks in proportion to weight by walking x down through the entries. With weights 1 and 3 and
  // a draw of 0.5, x starts at 2, falls to 1 after the first entry and to -2 after the second,
  // which is chosen. The first would need a draw of at most 0.25.
  f64 x = Rand_Float(rng) * total;
  for (i32 i = 0; i < count; ++i) {
    x -= ai->animationEntries[i].weight;
    if (x <= 0.0) return Int(out, ai->animationEntries[i].animation);
  }
  // Rounding in the subtractions can leave x just above 0 after the last entry, which is then the
  // one to play.
  return Int(out, ai->animationEntries[count - 1].animation);
}

ScriptValue* SendResponse(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  const AIEventEntry* e = HumanAI_GetCurrentEvent();
  HumanAI* ai = Brain();
  if (!e || !ai) Sys_Fatal("No EVENT to respond");
  // The response names the responder (its team and its body) so that the same-team and
  // from-a-Human tests of its receiver can pass.
  Human* body = HumanAI_GetBody(ai);
  // A brain without a body still answers, but with team -1 and no task named as the sender.
  QTask* self = body ? Human_Task(body) : nullptr;
  AIWorldEvent response{AIEVENT_ALERT_RESPONSE,
                        body ? Human_GetTeam(body) : -1,
                        AIEventFilter_FromHuman | AIEventFilter_SameTeam,
                        0.0f,
                        &ai->position,
                        self,
                        self};
  // The response goes only to the source of the current event, looked up through its handle at
  // this moment. It lies on the stack and points into the brain, so its receiver must not keep the
  // pointers.
  HumanAI_SendWorldEvent(QTaskHandle_Get(e->sourceObject), &response);
  return None(out);
}

enum class Result { Plain, Int, Real };
// The args count is handed to the script system and has to cover the highest argument index the
// handler reads plus one: SetScriptInteger reads 0 and 1, so its row says 2.
struct Function {
  const char* name;
  ScriptHandler handler;
  i32 args;
  Result result;
};
// Registering and unregistering both walk this table, so a new function needs only a row. Its
// result kind must match what the handler fills in, Int or Real.
const Function kFunctions[] = {
    {"AIFunction_DefaultHandler", DefaultHandler, 0, Result::Plain},
    {"AIFunction_RemoveAlarmActions", RemoveAlarmActions, 0, Result::Plain},
    {"AIFunction_SetViewLength", SetLength<&HumanAI::viewLength, &HumanAI::alarmViewLength>, 1, Result::Plain},
    {"AIFunction_SetAlarmViewLength", SetReal<&HumanAI::alarmViewLength, Unit::Metres>, 1, Result::Plain},
    {"AIFunction_SetViewAlpha", SetReal<&HumanAI::viewAlpha, Unit::Degrees>, 1, Result::Plain},
    {"AIFunction_SetViewGamma", SetReal<&HumanAI::viewGamma, Unit::Degrees>, 1, Result::Plain},
    {"AIFunction_SetSecondaryViewLength",
     SetLength<&HumanAI::secondaryViewLength, &HumanAI::secondaryAlarmViewLength>, 1, Result::Plain},
    {"AIFunction_SetSecondaryAlarmViewLength", SetReal<&HumanAI::secondaryAlarmViewLength, Unit::Metres>, 1,
     Result::Plain},
    {"AIFunction_SetSecondaryViewAlpha", SetReal<&HumanAI::secondaryViewAlpha, Unit::Degrees>, 1, Result::Plain},
    {"AIFunction_SetSecondaryViewGamma", SetReal<&HumanAI::secondaryViewGamma, Unit::Degrees>, 1, Result::Plain},
    {"AIFunction_SetEventPriority", SetEventPriority, 1, Result::Plain},
    {"AIFunction_SetInvulnerability", SetInvulnerability, 1, Result::Plain},
    {"AIFunction_SetInstantDeath", SetInstantDeath, 1, Result::Plain},
    {"AIFunction_SetDeathAnimation", SetInt<&HumanAI::deathAnimation>, 1, Result::Plain},
    {"AIFunction_SetAlarmTriggerID", SetInt<&HumanAI::alarmTriggerId>, 1, Result::Plain},
    {"AIFunction_SetAlarmControlID", SetInt<&HumanAI::alarmControlId>, 1, Result::Plain},
    {"AIFunction_SetAlarmAccess", SetInt<&HumanAI::alarmAccess>, 1, Result::Plain},
    {"AIFunction_SetGunnerID", SetInt<&HumanAI::gunnerId>, 1, Result::Plain},
    {"AIFunction_SetScriptIntegerValue", SetScriptInteger, 2, Result::Plain},
    {"AIFunction_SetScriptRealValue", SetScriptReal, 2, Result::Plain},
    {"AIFunction_GetAlarmTriggerID", GetInt<&HumanAI::alarmTriggerId>, 0, Result::Int},
    {"AIFunction_GetAlarmControlID", GetInt<&HumanAI::alarmControlId>, 0, Result::Int},
    {"AIFunction_GetAlarmAccess", GetInt<&HumanAI::alarmAccess>, 0, Result::Int},
    {"AIFunction_GetGunnerID", GetInt<&HumanAI::gunnerId>, 0, Result::Int},
    {"AIFunction_GetAlarmControlStatus", GetAlarmControlStatus, 0, Result::Int},
    {"AIFunction_GetGunnerStatus", GetGunnerStatus, 0, Result::Int},
    {"AIFunction_GetScriptIntegerValue", GetScriptInteger, 1, Result::Int},
    {"AIFunction_GetCurrentEventType", GetCurrentEventType, 0, Result::Int},
    {"AIFunction_IsEventBehind", IsEventBehind, 0, Result::Int},
    {"AIFunction_GetScriptRealValue", GetScriptReal, 1, Result::Real},
    {"AIFunction_GetRandomValue", GetRandomValue, 1, Result::Real},
    {"AIFunction_GetEventDistance", GetEventDistance, 0, Result::Real},
    {"AIFunction_GetAlarmTriggerDistance", GetAlarmTriggerDistance, 0, Result::Real},
    {"AIFunction_SetAnimationInterval", SetAnimationInterval, 2, Result::Plain},
    {"AIFunction_AddAnimationEntry", AddAnimationEntry, 2, Result::Plain},
    {"AIFunction_GetAnimationToPlay", GetAnimationToPlay, 0, Result::Int},
    {"AIFunction_SendResponse", SendResponse, 0, Result::Plain},
};

struct Constant {
  const char* name;
  i32 value;
};
// Walked in both directions like the function table; the action flags are cast to the signed type
// of the value field.
const Constant kConstants[] = {
    {"AIEVENT_CREATE", AIEVENT_CREATE},
    {"AIEVENT_DELETE", AIEVENT_DELETE},
    {"AIEVENT_DEAD", AIEVENT_DEAD},
    {"AIEVENT_ANIMATION", AIEVENT_ANIMATION},
    {"AIEVENT_IDLE", AIEVENT_IDLE},
    {"AIEVENT_ALERT", AIEVENT_ALERT},
    {"AIEVENT_ALERT_RESPONSE", AIEVENT_ALERT_RESPONSE},
    {"AIEVENT_COMBAT", AIEVENT_COMBAT},
    {"AIEVENT_ALARMON", AIEVENT_ALARMON},
    {"AIEVENT_ALARMOFF", AIEVENT_ALARMOFF},
    {"AIEVENT_WALK", AIEVENT_WALK},
    {"AIEVENT_GROUNDIMPACT", AIEVENT_GROUNDIMPACT},
    {"AIEVENT_DOOR", AIEVENT_DOOR},
    {"AIEVENT_FENCE", AIEVENT_FENCE},
    {"AIEVENT_LADDER", AIEVENT_LADDER},
    {"AIEVENT_TAKINGDAMAGE", AIEVENT_TAKINGDAMAGE},
    {"AIEVENT_GUNSHOT", AIEVENT_GUNSHOT},
    {"AIEVENT_GRENADETHROWN", AIEVENT_GRENADETHROWN},
    {"AIEVENT_GRENADELAND", AIEVENT_GRENADELAND},
    {"AIEVENT_FLASHBANG", AIEVENT_FLASHBANG},
    {"AIEVENT_GUNSHOTMISS", AIEVENT_GUNSHOTMISS},
    {"AIEVENT_EXPLOSION", AIEVENT_EXPLOSION},
    {"AIEVENT_ENEMYDETECTION", AIEVENT_ENEMYDETECTION},
    {"AIEVENT_FRIENDLYDETECTION", AIEVENT_FRIENDLYDETECTION},
    {"AIACTIONFLAG_NONE", i32(AIACTIONFLAG_NONE)},
    {"AIACTIONFLAG_PUSHABLE", i32(AIACTIONFLAG_PUSHABLE)},
    {"HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE", HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE},
    {"HUMANAI_DETECTIONEVENT_GUNSHOT_SILENCED_RANGE", HUMANAI_DETECTIONEVENT_GUNSHOT_SILENCED_RANGE},
};

void Unregister(const char* name) {
  // The two tests make removal harmless when the script system is already down or the name was
  // never registered.
  if (Script_IsInitialised() && Script_FindSymbol(name, nullptr)) Script_UnregisterSymbol(name);
}

}  // namespace

void HumanAI_RegisterScriptFunctions() {
  HumanAI_RegisterActionFunctions();
  for (const Function& f : kFunctions) {
    switch (f.result) {
      // The 0 is the user data, which none of the handlers in the table reads.
      case Result::Plain: Script_RegisterFunction(f.name, f.handler, 0, f.args); break;
      case Result::Int: Script_RegisterIntFunction(f.name, f.handler, 0, f.args); break;
      case Result::Real: Script_RegisterRealFunction(f.name, f.handler, 0, f.args); break;
    }
  }
}

void HumanAI_UnregisterFunctions() {
  // Undoes the registration in reverse order of its two groups, with the action functions last.
  for (const Function& f : kFunctions) Unregister(f.name);
  HumanAI_UnregisterActionFunctions();
}

void HumanAI_RegisterConstants() {
  for (const Constant& c : kConstants) Script_RegisterIntConstant(c.name, c.value);
  // Each AI type's name becomes a constant holding its own index, so the names must be the same
  // when they are removed.
  for (i32 t = 0; t < kHumanAITypeCount; ++t) Script_RegisterIntConstant(HumanAI_GetTypeName(t), t);
  Script_RegisterIntConstant("AIALARMACCESS_BEFORECOMBAT", AIALARMACCESS_BEFORECOMBAT);
  Script_RegisterIntConstant("AIALARMACCESS_AFTERCOMBAT", AIALARMACCESS_AFTERCOMBAT);
}

void HumanAI_UnregisterConstants() {
  for (const Constant& c : kConstants) Unregister(c.name);
  for (i32 t = 0; t < kHumanAITypeCount; ++t) Unregister(HumanAI_GetTypeName(t));
  // These two are not in the table, so each needs its own line both here and in the registration.
  Unregister("AIALARMACCESS_BEFORECOMBAT");
  Unregister("AIALARMACCESS_AFTERCOMBAT");
}
