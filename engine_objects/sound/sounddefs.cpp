// The four definition types. A definition task is created by a script function from a record
// of its own type; an instance of the same type is created from the definition and copies it.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"

namespace {

// Playing_Create compares a task's type with these to find its kind, so they must be set before
// the first task is created.
u16 g_soundType = kQTaskTypeUndefined;
u16 g_triggerType = kQTaskTypeUndefined;
u16 g_graphType = kQTaskTypeUndefined;
u16 g_groupType = kQTaskTypeUndefined;
// The task that new definitions go under, remembered so that a nested group can restore it.
QTask* g_context = nullptr;

// World units in a metre. Positions and offsets are in units, ranges in metres.
constexpr f64 kWorldMeter = 4096.0;

// Cuts the name to the smaller of the destination and kSoundNameSize, and terminates it. The size
// must be at least 1, or size - 1 wraps round.
void CopyName(char* dst, size_t size, const char* src) {
  const size_t n = std::min(std::strlen(src), std::min<size_t>(size - 1, kSoundNameSize - 1));
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Both hashes are taken from a copy cut to kSoundBaseNameSize, so names that differ only beyond
// that length hash alike.
void HashName(const char* name, u32* hash101, u32* hash) {
  char buffer[kSoundBaseNameSize];
  std::snprintf(buffer, sizeof buffer, "%s", name);
  *hash101 = Sound_HashName101(buffer);
  *hash = Sound_HashName(buffer);
}

// Clears everything behind the QTask header, which is left as it is because a live task's header
// is already in use. An index of -1 means no owner value drives that property, a negative playTime
// means no fixed time, and curves of 1 change nothing.
void SetPlayingDefaults(SoundDefPlaying* s, SoundDefKind kind) {
  std::memset(reinterpret_cast<u8*>(s) + sizeof(QTask), 0, sizeof(SoundDefPlaying) - sizeof(QTask));
  s->kind = kind;
  s->level1 = s->level2 = s->pitchFactor = 1.0f;
  s->minDistance = 0.0f;
  s->maxDistance = 1.0f;
  s->range = 1.0f;
  s->triggerIndex = s->volumeIndex = s->pitchIndex = s->pitchAddIndex = s->sampleIndex = -1;
  s->playTime = -1.0f;
  s->keptValue = -1.0f;
  for (u32 i = 0; i < kSoundCurvePoints; ++i) s->volumeCurve[i] = s->pitchCurve[i] = 1.0f;
}

const SoundValue* Slot(const SoundOwnerQuery& q, i32 index) {
  // An index the owner did not allocate reads as not driven.
  if (!q.values || index < 0 || index >= q.values->count) return nullptr;
  return &q.values->slots[index];
}

bool TriggerValue(f32 v, bool invert) {
  if (invert) return v == 0.0f;
  if (!std::isfinite(v) || std::fabs(v) >= 9.0e18f) return false;
  return (i64(v) & 0xFF) != 0;
}

// Works out where the sound is and how it should play, and stores that in the emitter. It starts
// no voice; Playing_Listener does that later from these parameters.
void Update(SoundDefPlaying* s) {
  SoundOwnerQuery q{};
  // The owner fills in what it knows. Position, orientation and values may each stay null, and the
  // code below handles them separately.
  if (s->task.parent) QTask_Call(s->task.parent, SoundEvent_OwnerPosition(), &q);
  SoundParams_Reset(&s->emitter.params);
  for (int i = 0; i < 3; ++i) {
    // Row i of the owner's matrix times the offset, plus the owner's position. With no orientation
    // the offset is added unrotated; with no position either, it is the world position itself.
    f64 w = s->offset[i];
    if (q.orientation)
      w = f64(q.orientation[i * 3 + 0]) * s->offset[0] + f64(q.orientation[i * 3 + 1]) * s->offset[1] +
          f64(q.orientation[i * 3 + 2]) * s->offset[2];
    if (q.position) w += q.position[i];
    s->worldPosition[i] = w;
  }
  // The factors for a property that no owner value drives.
  f32 volume = 1.0f, pitch = 1.0f;
  bool trigger = false;
  if (q.values) {
    if (const SoundValue* v = Slot(q, s->volumeIndex)) {
      // A graph looks its value up in the volume curve, and a negative value means silence. The
      // other kinds use the value as the volume directly.
      if (s->kind == SoundDefKind::Graph) volume = v->value < 0.0f ? 0.0f : SoundCurve_Evaluate(nullptr, s->volumeCurve, v->value);
      else volume = v->value;
    }
    if (const SoundValue* v = Slot(q, s->pitchIndex))
      pitch = s->kind == SoundDefKind::Graph ? SoundCurve_Evaluate(nullptr, s->pitchCurve, v->value) : v->value;
    // Added after the curve lookup, so it shifts the finished pitch and not the place on the
    // curve.
    if (s->kind == SoundDefKind::Graph)
      if (const SoundValue* v = Slot(q, s->pitchAddIndex)) pitch += v->value;
    if (s->kind == SoundDefKind::TriggerOnce)
      if (const SoundValue* v = Slot(q, s->triggerIndex)) trigger = TriggerValue(v->value, s->invert);
    // The owner can change the sample while the sound lives. The hashes are recomputed so that
    // Playing_Listener sees a difference from the emitter's and starts the new sample. A null name
    // keeps the current one.
    if (const SoundValue* v = Slot(q, s->sampleIndex)) {
      if (v->name && std::strcmp(v->name, s->sampleName) != 0) {
        CopyName(s->sampleName, sizeof s->sampleName, v->name);
        HashName(s->sampleName, &s->sampleHash101, &s->sampleHash);
        s->emitter.serial = 0;
      }
    }
  }
  // Playing_SetLevels rejects only negative levels, so the upper limit is applied here. Levels of
  // 0.5 and 0.8 with a driven volume of 0.5 give 0.2.
  s->level1 = std::clamp(s->level1, 0.0f, 1.0f);
  s->level2 = std::clamp(s->level2, 0.0f, 1.0f);
  SoundParams& p = s->emitter.params;
  p.volume = s->level1 * s->level2 * volume;
  for (int i = 0; i < 3; ++i) {
    p.position[i] = s->worldPosition[i];
    p.other[i] = 0.0;
  }
  p.minDistance = s->minDistance;
  p.maxDistance = s->maxDistance;
  p.pitch = s->pitchFactor * pitch;
  // Graphs keep no clock. The other kinds pass the seconds counted so far.
  p.startOffset = s->kind == SoundDefKind::Graph ? 0.0f : s->playingTime;
  // Comes after the volume and distances are filled in, since it takes the whole parameter block.
  // Playing_Listener uses the result as the hearing radius in metres.
  s->range = f32(SoundParams_ClampVolume(&p));

  if (s->kind == SoundDefKind::TriggerOnce) {
    if (s->active) {
      // A playTime of 0 or more ends by the clock. Without one, a repeating sound may end at any
      // moment, and a single one ends when its voice falls silent.
      const bool finished = s->playTime >= 0.0f ? s->playingTime >= s->playTime
                                                : (s->repeat || !SoundSys_IsPlaying(&s->emitter));
      // The trigger must be off as well, so a held trigger keeps the sound active and does not
      // restart it. With a playTime of 2 and a trigger held for 5 seconds, it stays active for 5.
      if (finished && !trigger) s->active = 0;
    } else if (trigger) {
      s->playingTime = 0.0f;
      s->active = 1;
    }
  }
}

// A rate of 0 or less gives 0, which stops the clocks and avoids a division by zero. At 30 ticks a
// second it is about 0.033.
f32 TickSeconds() {
  const i32 rate = SoundSys_GetTickRate();
  return rate > 0 ? 1.0f / f32(rate) : 0.0f;
}

// --- playing types ---------------------------------------------------------------------

void Playing_Create(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  // One create handler serves three types, so the kind comes from the task's type id, with plain
  // sound as the fallback.
  const SoundDefKind kind = task->type == g_graphType ? SoundDefKind::Graph
                            : task->type == g_triggerType ? SoundDefKind::TriggerOnce
                                                          : SoundDefKind::Sound;
  SetPlayingDefaults(s, kind);
  const auto* arg = static_cast<const SoundCreateArg*>(param);
  // Copies settings and not playback state, so each instance starts fresh whatever its source was
  // doing. Without a source the defaults stand.
  if (arg && arg->source) {
    const auto* src = reinterpret_cast<const SoundDefPlaying*>(arg->source);
    std::memcpy(s->offset, src->offset, sizeof s->offset);
    if (kind == SoundDefKind::Sound) std::memcpy(s->worldPosition, src->offset, sizeof s->worldPosition);
    s->level1 = src->level1;
    s->level2 = src->level2;
    s->pitchFactor = src->pitchFactor;
    s->minDistance = src->minDistance;
    s->maxDistance = src->maxDistance;
    s->range = src->range;
    s->triggerIndex = src->triggerIndex;
    s->volumeIndex = src->volumeIndex;
    s->pitchIndex = src->pitchIndex;
    s->pitchAddIndex = src->pitchAddIndex;
    s->sampleIndex = src->sampleIndex;
    s->repeat = src->repeat;
    s->invert = src->invert;
    s->playTime = src->playTime;
    s->keptValue = src->keptValue;
    std::memcpy(s->volumeCurve, src->volumeCurve, sizeof s->volumeCurve);
    std::memcpy(s->pitchCurve, src->pitchCurve, sizeof s->pitchCurve);
    CopyName(s->name, sizeof s->name, src->name);
    CopyName(s->sampleName, sizeof s->sampleName, src->sampleName);
    s->isDefinition = arg->isDefinition;
  }
  HashName(s->sampleName, &s->sampleHash101, &s->sampleHash);
  // Zero hashes make the first Playing_Listener call that gets past its range test adopt the
  // sample as a new one.
  s->emitter.hash101 = s->emitter.hash = s->emitter.serial = 0;
  s->emitter.flags = kind == SoundDefKind::Graph ? (SoundEmitterFlag_Positional | SoundEmitterFlag_Repeat)
                                                 : SoundEmitterFlag_Positional;
  SoundParams_Reset(&s->emitter.params);
  s->stopped = s->active = 0;
  s->playingTime = 0.0f;
  // Definitions are templates: left out of the instance list, they never receive the listener
  // event and so never sound.
  if (!s->isDefinition) SoundInstance_Register(task);
  // Gives the emitter a valid position and range before the listener can reach it.
  Update(s);
}

void Playing_Delete(QTask* task, void*) {
  // Mirrors the registration in Playing_Create; definitions were not entered.
  if (!QTask_As<SoundDefPlaying>(task)->isDefinition) SoundInstance_Unregister(task);
}

void Sound_Tick(QTask* task, void*) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  // Stopping just sets a flag, and the deletion waits for the task's own tick. The return matters,
  // as s is gone after the delete.
  if (s->stopped) {
    QTask_Delete(task);
    return;
  }
  // A repeating sound has no end of its own and lives until it is stopped.
  if (s->repeat) {
    Update(s);
    return;
  }
  // Both conditions are needed. The clock runs even when the listener is out of range, so an
  // unheard sound also expires, while a voice slowed by a low pitch may outlast the sample's
  // duration and is allowed to finish.
  if (Sound_GetDuration(s->sampleHash101, s->sampleHash) <= s->playingTime && !SoundSys_IsPlaying(&s->emitter)) {
    QTask_Delete(task);
    return;
  }
  Update(s);
  s->playingTime += TickSeconds();
}

void Trigger_Tick(QTask* task, void*) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  if (s->stopped) {
    QTask_Delete(task);
    return;
  }
  // The flag is tested before Update can change it, so the tick that activates the sound adds no
  // time and its clock starts at 0.
  if (s->active) {
    Update(s);
    s->playingTime += TickSeconds();
  } else {
    Update(s);
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void Graph_Tick(QTask* task, void*) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  if (s->stopped) QTask_Delete(task);
  else Update(s);
}

// Starts or refreshes the voice for one listener. It relies on the position, range and parameters
// left by the last Update.
void Playing_Listener(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  // An idle trigger stays in the instance list but makes no sound.
  if (s->kind == SoundDefKind::TriggerOnce && !s->active) return;
  const auto* arg = static_cast<const SoundListenerArg*>(param);
  if ((s->emitter.flags & SoundEmitterFlag_Positional) && arg && arg->listener) {
    const f64* l = Microphone_GetPosition(arg->listener);
    f64 d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (l[i] - s->worldPosition[i]) * (l[i] - s->worldPosition[i]);
    // The range goes from metres to units and the squares are compared, which saves a root. A
    // range of 2 becomes 8192 units, and a listener at exactly that distance still hears the
    // sound.
    const f64 r = f64(s->range) * kWorldMeter;
    if (d2 > r * r) return;
  }
  // The emitter's hash names the sample last started, so a difference means a first start or a
  // changed sample.
  if (s->sampleHash != s->emitter.hash) {
    s->emitter.hash101 = s->sampleHash101;
    s->emitter.hash = s->sampleHash;
    s->emitter.serial = 0;
    if (s->kind != SoundDefKind::Graph) {
      // The new voice starts from the beginning of its sample.
      s->playingTime = 0.0f;
      s->emitter.params.startOffset = 0.0f;
    }
  }
  // Decided again on each call from the current settings; a graph repeats whatever its repeat
  // field says.
  if (s->repeat || s->kind == SoundDefKind::Graph) s->emitter.flags |= SoundEmitterFlag_Repeat;
  else s->emitter.flags &= ~u32(SoundEmitterFlag_Repeat);
  SoundSys_PlayEmitter(&s->emitter);
}

// The separate declaration carries the attribute that lets the compiler check arguments against
// the format.
void Append(SoundTextQuery* q, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Finds the end of the text by its terminator, so no length is kept between calls. The buffer must
// hold a terminated string at the start. Text that does not fit is cut off, and once the buffer is
// full further calls add nothing.
void Append(SoundTextQuery* q, const char* format, ...) {
  if (!q->text || q->capacity == 0) return;
  const size_t used = strnlen(q->text, q->capacity - 1);
  q->text[used] = 0;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(q->text + used, q->capacity - used, format, ap);
  va_end(ap);
}

void Indent(SoundTextQuery* q) {
  for (i32 i = 0; i < q->depth; ++i) Append(q, "  ");
}
// Closes a call according to its place: a top-level one ends the statement, the last child gets a
// bare bracket, and other children get a comma and a new line.
void Terminate(QTask* task, SoundTextQuery* q) {
  if (q->depth <= 0) Append(q, ");\r\n");
  else if (!QTask_NextSibling(task)) Append(q, ")");
  else Append(q, "),\r\n");
}
const char* Bool(u8 b) { return b ? "TRUE" : "FALSE"; }

// Writes the definition as the script call that would create it, with the arguments in the order
// its SoundScript function reads them. A change to either must be made in both.
void Playing_Write(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  auto* q = static_cast<SoundTextQuery*>(param);
  Indent(q);
  const f64 l1 = s->level1, mn = s->minDistance, mx = s->maxDistance;
  switch (s->kind) {
    case SoundDefKind::Sound:
      Append(q, "%s(\"%s\", \"%s\", %8.08f, %8.08f, %8.08f, %8.08f, %8.08f, %8.08f, %d, %d, %d, %8.08f, %s", "DefineSound",
             s->name, s->sampleName, s->offset[0], s->offset[1], s->offset[2], l1, mn, mx, s->volumeIndex,
             s->pitchIndex, s->sampleIndex, f64(s->keptValue), Bool(s->repeat));
      break;
    case SoundDefKind::TriggerOnce:
      Append(q, "%s(\"%s\", \"%s\", %8.08f, %8.08f, %8.08f, %8.08f, %8.08f, %8.08f, %8.08f, %d, %d, %d, %d, %s, %s",
             "DefineTriggerOnce", s->name, s->sampleName, s->offset[0], s->offset[1], s->offset[2], l1, mn, mx,
             f64(s->playTime), s->triggerIndex, s->volumeIndex, s->pitchIndex, s->sampleIndex, Bool(s->repeat),
             Bool(s->invert));
      break;
    case SoundDefKind::Graph:
      Append(q, "%s(\"%s\", \"%s\", %8.08f, %8.08f, %8.08f, %8.08f, %8.08f, %8.08f, %d, %d, %d, %d", "DefineGraph",
             s->name, s->sampleName, s->offset[0], s->offset[1], s->offset[2], l1, mn, mx, s->volumeIndex,
             s->pitchIndex, s->sampleIndex, s->pitchAddIndex);
      // The whole volume curve comes before the pitch curve, matching the two blocks that
      // SoundScript_DefineGraph reads.
      for (f32 v : s->volumeCurve) Append(q, ", %8.08f", f64(v));
      for (f32 v : s->pitchCurve) Append(q, ", %8.08f", f64(v));
      break;
  }
  Terminate(task, q);
}

// The first match wins, since a filled result is left alone.
void Playing_Find(QTask* task, void* param) {
  auto* q = static_cast<SoundFindQuery*>(param);
  if (!q->found && q->name && std::strcmp(QTask_As<SoundDefPlaying>(task)->name, q->name) == 0) q->found = task;
}
// Writes nothing for an empty name, so the caller must preset its pointer. The result points into
// the task.
void Playing_GetName(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  if (s->name[0]) *static_cast<char**>(param) = s->name;
}
// Sets the offset from the owner, so the world position equals it only when the owner supplies
// neither position nor orientation. It takes effect at the next Update.
void Playing_SetPosition(QTask* task, void* param) {
  std::memcpy(QTask_As<SoundDefPlaying>(task)->offset, param, sizeof(f64) * 3);
}
// A negative level means "leave unchanged": -1 and 0.5 change just the second.
void Playing_SetLevels(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  const auto* l = static_cast<const SoundLevels*>(param);
  if (l->level1 >= 0.0f) s->level1 = l->level1;
  if (l->level2 >= 0.0f) s->level2 = l->level2;
}
void Playing_SetParameter(QTask* task, void* param) {
  QTask_As<SoundDefPlaying>(task)->pitchFactor = *static_cast<const f32*>(param);
}
void Playing_SetPositional(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  // The sense is reversed: a nonzero byte clears the positional flag. Playing_Listener then skips
  // the distance test and the sound is heard at any range.
  if (*static_cast<const u8*>(param)) s->emitter.flags &= ~u32(SoundEmitterFlag_Positional);
  else s->emitter.flags |= SoundEmitterFlag_Positional;
}
// Raises the caller's value to the largest range met, so one variable can be passed through a
// whole group; it must be preset. Inside a group the offset counts too: a range of 10 at 3 metres
// from the centre gives 13.
void Playing_GetRange(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  f32 r = s->range;
  if (task->parent && task->parent->type == g_groupType)
    r += f32(std::sqrt(s->offset[0] * s->offset[0] + s->offset[1] * s->offset[1] + s->offset[2] * s->offset[2]) /
             kWorldMeter);
  f32* out = static_cast<f32*>(param);
  if (r > *out) *out = r;
}
// Gives the length in ticks, again keeping the largest: 1.5 seconds at 30 ticks a second is 45.
// The limit is applied before the conversion, because a float too large for i32 makes it
// undefined.
void Playing_GetLength(QTask* task, void* param) {
  auto* s = QTask_As<SoundDefPlaying>(task);
  const f32 ticks = f32(SoundSys_GetTickRate()) * Sound_GetDuration(s->sampleHash101, s->sampleHash);
  const i32 n = ticks < 2.0e9f ? i32(ticks) : 2000000000;
  i32* out = static_cast<i32*>(param);
  if (n > *out) *out = n;
}
void Playing_Stop(QTask* task, void*) { QTask_As<SoundDefPlaying>(task)->stopped = 1; }

// The three playing types share every handler but the tick. The sound events must already be
// allocated, since their numbers are read here.
u16 DefinePlaying(const char* name, QTaskHandler tick) {
  const u16 t = QTaskType_Define(name, sizeof(SoundDefPlaying), QTask_GetBaseType(), kSoundDefPoolSize);
  QTaskType_SetHandler(t, QTaskEvent_Create, Playing_Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, tick);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Playing_Delete);
  QTaskType_SetHandler(t, SoundEvent_ListenerMoved(), Playing_Listener);
  QTaskType_SetHandler(t, SoundEvent_Write(), Playing_Write);
  QTaskType_SetHandler(t, SoundEvent_FindByName(), Playing_Find);
  QTaskType_SetHandler(t, SoundEvent_GetName(), Playing_GetName);
  QTaskType_SetHandler(t, SoundEvent_SetPosition(), Playing_SetPosition);
  QTaskType_SetHandler(t, SoundEvent_SetLevels(), Playing_SetLevels);
  QTaskType_SetHandler(t, SoundEvent_SetParameter(), Playing_SetParameter);
  QTaskType_SetHandler(t, SoundEvent_SetPositional(), Playing_SetPositional);
  QTaskType_SetHandler(t, SoundEvent_GetRange(), Playing_GetRange);
  QTaskType_SetHandler(t, SoundEvent_GetLength(), Playing_GetLength);
  QTaskType_SetHandler(t, SoundEvent_Stop(), Playing_Stop);
  return t;
}

// --- group -----------------------------------------------------------------------------

void Group_Create(QTask* task, void* param) {
  auto* g = QTask_As<SoundDefGroupTask>(task);
  g->isDefinition = 0;
  g->stopped = 0;
  g->name[0] = 0;
  g->ownPosition[0] = g->ownPosition[1] = g->ownPosition[2] = 0.0;
  const auto* arg = static_cast<const SoundCreateArg*>(param);
  if (arg && arg->source) {
    // Copies the name and not the members; those are separate tasks.
    CopyName(g->name, sizeof g->name, reinterpret_cast<const SoundDefGroupTask*>(arg->source)->name);
    g->isDefinition = arg->isDefinition;
  }
}
void Group_Tick(QTask* task, void*) {
  auto* g = QTask_As<SoundDefGroupTask>(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // The children have run by now, so a group whose last sound has just ended goes in the same
  // tick. An empty definition is kept, because it exists before its members are created.
  if ((!QTask_FirstChild(task) && !g->isDefinition) || g->stopped) QTask_Delete(task);
}
// Reads the next sibling after the call, so a handler reached this way must not delete its task.
// Stopping fits this rule, as it sets a flag.
void Group_Forward(QTask* task, int event, void* param) {
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) QTask_Call(c, event, param);
}
void Group_Write(QTask* task, void* param) {
  auto* g = QTask_As<SoundDefGroupTask>(task);
  auto* q = static_cast<SoundTextQuery*>(param);
  Indent(q);
  Append(q, "%s(\"%s\"", "DefineGroup", g->name);
  if (QTask_FirstChild(task)) {
    Append(q, ",\r\n");
    // The inner query shares the buffer and differs in depth. Append searches for the end of the
    // text, so nothing has to be copied back.
    SoundTextQuery inner{q->text, q->capacity, q->depth + 1};
    Group_Forward(task, SoundEvent_Write(), &inner);
  }
  Terminate(task, q);
}
// The outer owner answers first, and the group's own position fills in only when none was given.
// Orientation and values pass through from outside unchanged.
void Group_Owner(QTask* task, void* param) {
  auto* q = static_cast<SoundOwnerQuery*>(param);
  if (task->parent) QTask_Call(task->parent, SoundEvent_OwnerPosition(), q);
  if (!q->position) q->position = QTask_As<SoundDefGroupTask>(task)->ownPosition;
}
void Group_Find(QTask* task, void* param) {
  auto* q = static_cast<SoundFindQuery*>(param);
  if (q->found || !q->name) return;
  // The group's own name is tested before its members, so it hides a member of the same name.
  if (std::strcmp(QTask_As<SoundDefGroupTask>(task)->name, q->name) == 0) q->found = task;
  else Group_Forward(task, SoundEvent_FindByName(), param);
}
void Group_GetName(QTask* task, void* param) {
  auto* g = QTask_As<SoundDefGroupTask>(task);
  if (g->name[0]) *static_cast<char**>(param) = g->name;
}
void Group_SetPosition(QTask* task, void* param) {
  // Group_Owner uses this position only when no outer owner supplies one.
  std::memcpy(QTask_As<SoundDefGroupTask>(task)->ownPosition, param, sizeof(f64) * 3);
}
// The group stores no levels; it hands the same parameter block to each child, and the four
// functions below work likewise.
void Group_SetLevels(QTask* t, void* p) { Group_Forward(t, SoundEvent_SetLevels(), p); }
void Group_SetParameter(QTask* t, void* p) { Group_Forward(t, SoundEvent_SetParameter(), p); }
void Group_SetPositional(QTask* t, void* p) { Group_Forward(t, SoundEvent_SetPositional(), p); }
void Group_GetRange(QTask* t, void* p) { Group_Forward(t, SoundEvent_GetRange(), p); }
void Group_GetLength(QTask* t, void* p) { Group_Forward(t, SoundEvent_GetLength(), p); }
// Group_Tick deletes the group after its children have run once more.
void Group_Stop(QTask* task, void*) { QTask_As<SoundDefGroupTask>(task)->stopped = 1; }

// --- script functions ------------------------------------------------------------------

void SetAllContexts(QTask* task) {
  g_context = task;
  const ScriptUserData u = reinterpret_cast<ScriptUserData>(task);
  Script_SetSymbolContext("DefineGroup", u);
  Script_SetSymbolContext("DefineSound", u);
  Script_SetSymbolContext("DefineGraph", u);
  Script_SetSymbolContext("DefineTriggerOnce", u);
}

// The destination must hold kSoundNameSize bytes.
void StringArg(const ScriptArgs* args, u32 i, char* out) { Script_GetStringArg(args, i, out, kSoundNameSize); }
f32 RealArg(const ScriptArgs* args, u32 i) { return f32(Script_GetRealArg(args, i)); }

// Outside a sounds script (no context) the functions create nothing.
QTask* CreateDefinition(ScriptUserData context, u16 type, SoundDefPlaying* record) {
  auto* parent = reinterpret_cast<QTask*>(context);
  if (!parent) return nullptr;
  // Marks the new task as a definition. The record lives on the caller's stack, which is enough
  // because the create handler copies what it needs.
  SoundCreateArg arg{&record->task, 1};
  return QTask_New(parent, type, &arg);
}

ScriptValue* Returns(ScriptValue* out, i32 n) {
  ScriptValue_SetInt(out, n);
  return out;
}

}  // namespace

// The defaults go in first, so fields without an argument, such as level2 and pitchFactor, stay
// neutral. The result is the number of arguments read, 0 to 12.
ScriptValue* SoundScript_DefineSound(ScriptValue* out, ScriptUserData context, const ScriptArgs* args) {
  SoundDefPlaying r;
  SetPlayingDefaults(&r, SoundDefKind::Sound);
  StringArg(args, 0, r.name);
  StringArg(args, 1, r.sampleName);
  for (u32 i = 0; i < 3; ++i) r.offset[i] = Script_GetRealArg(args, 2 + i);
  r.level1 = RealArg(args, 5);
  r.minDistance = RealArg(args, 6);
  r.maxDistance = RealArg(args, 7);
  r.volumeIndex = Script_GetIntArg(args, 8);
  r.pitchIndex = Script_GetIntArg(args, 9);
  r.sampleIndex = Script_GetIntArg(args, 10);
  r.keptValue = RealArg(args, 11);
  r.repeat = Script_GetIntArg(args, 12) ? 1 : 0;
  CreateDefinition(context, g_soundType, &r);
  return Returns(out, 13);
}

// Follows DefineSound up to argument 7. The playing time and the trigger index then come before
// the other indices, which shifts those by two.
ScriptValue* SoundScript_DefineTriggerOnce(ScriptValue* out, ScriptUserData context, const ScriptArgs* args) {
  SoundDefPlaying r;
  SetPlayingDefaults(&r, SoundDefKind::TriggerOnce);
  StringArg(args, 0, r.name);
  StringArg(args, 1, r.sampleName);
  for (u32 i = 0; i < 3; ++i) r.offset[i] = Script_GetRealArg(args, 2 + i);
  r.level1 = RealArg(args, 5);
  r.minDistance = RealArg(args, 6);
  r.maxDistance = RealArg(args, 7);
  r.playTime = RealArg(args, 8);
  r.triggerIndex = Script_GetIntArg(args, 9);
  r.volumeIndex = Script_GetIntArg(args, 10);
  r.pitchIndex = Script_GetIntArg(args, 11);
  r.sampleIndex = Script_GetIntArg(args, 12);
  r.repeat = Script_GetIntArg(args, 13) ? 1 : 0;
  r.invert = Script_GetIntArg(args, 14) ? 1 : 0;
  CreateDefinition(context, g_triggerType, &r);
  return Returns(out, 15);
}

ScriptValue* SoundScript_DefineGraph(ScriptValue* out, ScriptUserData context, const ScriptArgs* args) {
  SoundDefPlaying r;
  SetPlayingDefaults(&r, SoundDefKind::Graph);
  StringArg(args, 0, r.name);
  StringArg(args, 1, r.sampleName);
  for (u32 i = 0; i < 3; ++i) r.offset[i] = Script_GetRealArg(args, 2 + i);
  r.level1 = RealArg(args, 5);
  r.minDistance = RealArg(args, 6);
  r.maxDistance = RealArg(args, 7);
  r.volumeIndex = Script_GetIntArg(args, 8);
  r.pitchIndex = Script_GetIntArg(args, 9);
  r.sampleIndex = Script_GetIntArg(args, 10);
  r.pitchAddIndex = Script_GetIntArg(args, 11);
  // The curves are two consecutive blocks: volume at 12 to 22 and pitch at 23 to 33, which makes
  // 34 arguments.
  for (u32 i = 0; i < kSoundCurvePoints; ++i) {
    r.volumeCurve[i] = RealArg(args, 12 + i);
    r.pitchCurve[i] = RealArg(args, 23 + i);
  }
  CreateDefinition(context, g_graphType, &r);
  return Returns(out, 34);
}

// Members are nested calls in the argument list, so the group must exist and be the current
// context before they are evaluated.
ScriptValue* SoundScript_DefineGroup(ScriptValue* out, ScriptUserData context, const ScriptArgs* args) {
  SoundDefGroupTask r{};
  StringArg(args, 0, r.name);
  auto* parent = reinterpret_cast<QTask*>(context);
  QTask* group = nullptr;
  if (parent) {
    SoundCreateArg arg{&r.task, 1};
    group = QTask_New(parent, g_groupType, &arg);
  }
  QTask* previous = g_context;
  SetAllContexts(group);
  // The values are thrown away; reading an argument is what runs the nested definition and creates
  // the member.
  for (u32 i = 1; i < args->count; ++i) Script_GetIntArg(args, i);
  // Puts the outer parent back, so the next definition after this group becomes its sibling and
  // not its member.
  SetAllContexts(previous);
  return Returns(out, i32(args->count));
}

// Call with the parent task before a sounds script runs, and with null afterwards to turn the
// definition functions off.
void SoundScript_SetContext(QTask* task) { SetAllContexts(task); }

void SoundDefSound_Init() { g_soundType = DefinePlaying("SoundDefSound", Sound_Tick); }
void SoundDefSound_Shutdown() { QTaskType_Undefine(g_soundType); }
void SoundDefTriggerOnce_Init() {
  g_triggerType = DefinePlaying("SoundDefTriggerOnce", Trigger_Tick);
  // Never part of a world query.
  for (int e : {int(QTaskEvent_Draw), int(QTaskEvent_HitSegment), int(QTaskEvent_TraceBatch),
                int(QTaskEvent_TraceVerticalBatch), int(QTaskEvent_PointQuery), int(QTaskEvent_TraceExclude),
                DynCubeTreeEvent_WorldInsert(), DynCubeTreeEvent_WorldRemove()})
    QTaskType_SetHandlerIfAllocated(g_triggerType, e, QTask_NullHandler);
}
void SoundDefTriggerOnce_Shutdown() { QTaskType_Undefine(g_triggerType); }
void SoundDefGraph_Init() { g_graphType = DefinePlaying("SoundDefGraph", Graph_Tick); }
void SoundDefGraph_Shutdown() { QTaskType_Undefine(g_graphType); }

// No listener handler is set, because the playing sounds are in the instance list themselves and
// are reached there directly.
void SoundDefGroup_Init() {
  const u16 t = QTaskType_Define("SoundDefGroup", sizeof(SoundDefGroupTask), QTask_GetBaseType(), kSoundDefPoolSize);
  g_groupType = t;
  QTaskType_SetHandler(t, QTaskEvent_Create, Group_Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, Group_Tick);
  QTaskType_SetHandler(t, SoundEvent_Write(), Group_Write);
  QTaskType_SetHandler(t, SoundEvent_OwnerPosition(), Group_Owner);
  QTaskType_SetHandler(t, SoundEvent_FindByName(), Group_Find);
  QTaskType_SetHandler(t, SoundEvent_GetName(), Group_GetName);
  QTaskType_SetHandler(t, SoundEvent_SetPosition(), Group_SetPosition);
  QTaskType_SetHandler(t, SoundEvent_SetLevels(), Group_SetLevels);
  QTaskType_SetHandler(t, SoundEvent_SetParameter(), Group_SetParameter);
  QTaskType_SetHandler(t, SoundEvent_SetPositional(), Group_SetPositional);
  QTaskType_SetHandler(t, SoundEvent_GetRange(), Group_GetRange);
  QTaskType_SetHandler(t, SoundEvent_GetLength(), Group_GetLength);
  QTaskType_SetHandler(t, SoundEvent_Stop(), Group_Stop);
}
void SoundDefGroup_Shutdown() { QTaskType_Undefine(g_groupType); }

u16 SoundDefSound_GetTypeId() { return g_soundType; }
u16 SoundDefTriggerOnce_GetTypeId() { return g_triggerType; }
u16 SoundDefGraph_GetTypeId() { return g_graphType; }
u16 SoundDefGroup_GetTypeId() { return g_groupType; }
