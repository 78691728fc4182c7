/*
 * Keeps a fixed pool of voices that move between a free and an active list in g_snd, and finds
 * sound definitions by sending a name query through task trees. Play requests by emitter, wave or
 * definition name end in SoundSys_StartVoice, which refreshes or claims a voice; the controller's
 * run handler later releases voices that finished or were not refreshed. Definitions come from
 * scripts run while a SoundSysDef task is created, and SoundSys_CreateSound builds instances of
 * them under an owner. SoundSys_Init has to run first, because the task types, lists and voices
 * used everywhere else are set up there.
 */
#include "engine_objects/sound/soundsys.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "platform/audio/audio.h"

namespace {

struct SoundSysDefTask {
  QTask task;
  char path[kSoundScriptPathSize];
};
struct SoundSysDefParentTask {
  QTask task;
  char folder[kSoundScriptPathSize];
};

// Shared by the whole module. Each voice in the voices array is linked into exactly one of the
// freeHead and activeHead lists, through the same prev and next fields.
struct SoundSysState {
  QTaskList* instances = nullptr;
  QTaskList* roots = nullptr;
  SoundVoice* voices = nullptr;
  u32 voiceCount = 0;
  SoundVoice* freeHead = nullptr;
  SoundVoice* activeHead = nullptr;
  u32 nextSerial = 1;
  i32 tickRate = 0;
  u8 unavailable = 0;
  u8 muted = 0;
  u16 controllerType = kQTaskTypeUndefined;
  u16 defType = kQTaskTypeUndefined;
  u16 defParentType = kQTaskTypeUndefined;
};
SoundSysState g_snd;

// SoundSys_Shutdown unregisters by this table, but SoundSys_Init registers each function with its
// own call, so a new script function has to be added in both places.
constexpr const char* kScriptFunctions[] = {"DefineGroup", "DefineSound", "DefineGraph", "DefineTriggerOnce"};

// Event numbers, allocated on first use.
enum EventSlot { EvWrite, EvOwner, EvFind, EvName, EvPos, EvLevels, EvParam, EvPositional, EvRange, EvLength, EvStop, EvCount };
// Needs one -1 for each slot: an entry left out would start as 0, which GetEvent takes for an
// event number already allocated.
int g_events[EvCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Stop is the one slot allocated as a plain event; its sender passes no argument, while the other
// senders here pass a record or a value.
int GetEvent(EventSlot slot) {
  if (g_events[slot] < 0)
    g_events[slot] = slot == EvStop ? QTaskEvent_AllocatePlain(QTask_GetBaseType()) : QTaskEvent_Allocate(QTask_GetBaseType());
  return g_events[slot];
}

// Takes the head by reference so that one routine serves both lists. The voice must really be in
// the list given: with no prev, the head is overwritten with v->next.
void Unlink(SoundVoice*& head, SoundVoice* v) {
  if (v->prev) v->prev->next = v->next;
  else head = v->next;
  if (v->next) v->next->prev = v->prev;
  v->prev = v->next = nullptr;
}
void PushHead(SoundVoice*& head, SoundVoice* v) {
  v->prev = nullptr;
  v->next = head;
  if (head) head->prev = v;
  head = v;
}

// Clearing the channel makes a second call on the same voice do nothing.
void StopAndFree(SoundVoice* v) {
  if (v->channel) {
    Sound_StopChannel(v->channel);
    Sound_FreeChannel(v->channel);
    v->channel = nullptr;
  }
}
// Only for a voice in the active list. It rewrites v->next to point into the free list, so a loop
// over active voices must read next before calling this.
void Release(SoundVoice* v) {
  StopAndFree(v);
  Unlink(g_snd.activeHead, v);
  PushHead(g_snd.freeHead, v);
}

// The parameters are copied into the voice, so the caller's record may change or go away
// afterwards; null gives the reset values.
void FillParams(SoundVoice* v, const SoundParams* params) {
  if (params) v->params = *params;
  else SoundParams_Reset(&v->params);
}

// Both hashes of a sample name (the hash functions upper-case their argument in place).
void HashSample(const char* name, u32* hash101, u32* hash) {
  // Hashing works on a copy so that the caller's name keeps its case. A name that does not fit is
  // cut to kSoundBaseNameSize - 1 characters before hashing.
  char buffer[kSoundBaseNameSize];
  std::snprintf(buffer, sizeof buffer, "%s", name);
  *hash101 = Sound_HashName101(buffer);
  *hash = Sound_HashName(buffer);
}

// Serial 0 means "none yet", so the count skips it when it wraps.
u32 TakeSerial() {
  // After 0xFFFFFFFF is handed out the counter wraps to 0; the next call sets it to 1 and returns
  // 1.
  if (g_snd.nextSerial == 0) g_snd.nextSerial = 1;
  return g_snd.nextSerial++;
}

void SoundSysController_Run(QTask*, void*) {
  SoundSys_UpdateVoices();
  Sound_UpdateStream();
}

// The script runs inside task creation, with this task as the context under which its definitions
// are made. If the script does not load, the task stays in the root list without definitions.
void SoundSysDef_Create(QTask* task, void* param) {
  auto* def = QTask_As<SoundSysDefTask>(task);
  std::snprintf(def->path, sizeof def->path, "%s", param ? static_cast<const char*>(param) : "");
  QTaskList_Add(g_snd.roots, task);
  SoundScript_SetContext(task);
  if (ScriptRecord* record = Script_Load(def->path)) {
    Script_Run(record);
    Script_Unload(record);
  }
  // No later script may create definitions under a task that can go away.
  SoundScript_SetContext(nullptr);
}
// Looks the task up before removing it, and leaves the loop at once, so the changed list is not
// walked further.
void SoundSysDef_Delete(QTask* task, void*) {
  // A script task whose registration failed (the fatal "full" error) was never listed.
  for (u32 i = 0; i < g_snd.roots->count; ++i)
    if (g_snd.roots->tasks[i] == task) return QTaskList_Remove(g_snd.roots, task);
}
// Passes the query to each direct child, even after one has filled in a result; the early stop is
// between roots, in FindDefinition.
void SoundSysDef_FindByName(QTask* task, void* param) {
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) QTask_Call(c, SoundEvent_FindByName(), param);
}
void SoundSysDefParent_Create(QTask* task, void* param) {
  auto* p = QTask_As<SoundSysDefParentTask>(task);
  std::snprintf(p->folder, sizeof p->folder, "%s", param ? static_cast<const char*>(param) : "");
}

// The extension is given with its dot and in upper case, since only the path's characters are
// converted.
bool HasExtension(const char* path, const char* upperExt) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return false;
  // A dot before the last slash belongs to a folder name, so "a.wav/b" has no extension.
  const char* slash = std::strrchr(path, '/');
  if (slash && slash > dot) return false;
  const size_t n = std::strlen(upperExt);
  // Equal lengths rule out ".WAVE" for ".WAV" and keep the loop below inside both strings.
  if (std::strlen(dot) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(dot[i])) != upperExt[i]) return false;
  return true;
}

// Loose samples are loaded directly, while a .RES file is opened as a pack and its entries are
// loaded as samples. Other files are ignored.
void LoadFileEntry(const FSFindEntry* e, void*) {
  if (e->isFolder) return;
  if (HasExtension(e->path, ".WAV")) Sound_LoadSample(e->path);
  else if (HasExtension(e->path, ".RES")) SoundFiles_LoadPack(e->path);
}
void UnloadFileEntry(const FSFindEntry* e, void*) {
  if (e->isFolder) return;
  if (HasExtension(e->path, ".WAV")) Sound_UnloadSample(e->path);
  else if (HasExtension(e->path, ".RES")) SoundFiles_UnloadPack(e->path);
}

void SoundFiles_LoadPackEntry(const FSFindEntry* e, void*) {
  if (!e->isFolder) Sound_LoadSample(e->path);
}
// Voices using the sample are released first, so that their channels are stopped before the sample
// is unloaded.
void SoundFiles_UnloadPackEntry(const FSFindEntry* e, void*) {
  if (e->isFolder) return;
  char base[kSoundBaseNameSize];
  Sound_GetBaseName(base, e->path);
  const u32 hash = Sound_HashName(base);
  for (SoundVoice* v = g_snd.activeHead; v;) {
    SoundVoice* next = v->next;
    if (v->hash == hash) Release(v);
    v = next;
  }
  Sound_UnloadSample(e->path);
}

// The pack's entries are searched under the folder part of the pack's own path, and the search has
// to happen between Resource_Load and Resource_Unload. A pack that does not exist is skipped.
void WalkPack(const char* path, FSFindCallback entry) {
  if (!Resource_Exists(path)) return;
  Resource_Load(path, nullptr);
  char folder[kFSPathSize];
  std::snprintf(folder, sizeof folder, "%s", path);
  char* cut = std::strrchr(folder, '/');
  char* cut2 = std::strrchr(folder, '\\');
  // Both slash styles may occur in one path; the later one ends the folder.
  if (cut2 && (!cut || cut2 > cut)) cut = cut2;
  // Without a slash the folder is what stands up to and including a colon: "vol:x.res" gives
  // "vol:", and plain "x.res" gives an empty folder.
  if (!cut) cut = std::strchr(folder, ':') ? std::strchr(folder, ':') + 1 : folder;
  *cut = 0;
  Resource_FindFiles(folder, entry, nullptr);
  Resource_Unload(path);
}

}  // namespace

// ---------------------------------------------------------------------------------------

void SoundSys_Init() {
  // Overwrites the old state without freeing it, so a second Init needs a Shutdown in between. The
  // event numbers live outside g_snd and are not reset here.
  g_snd = SoundSysState{};
  g_snd.instances = QTaskList_Create(kSoundInstanceListSize);
  g_snd.roots = QTaskList_Create(kSoundDefinitionRootListSize);
  const u16 base = QTask_GetBaseType();
  g_snd.controllerType = QTaskType_Define("SoundSysController", sizeof(QTask), base, 0);
  QTaskType_SetHandler(g_snd.controllerType, QTaskEvent_Run, SoundSysController_Run);
  g_snd.defType = QTaskType_Define("SoundSysDef", sizeof(SoundSysDefTask), base, 0);
  QTaskType_SetHandler(g_snd.defType, QTaskEvent_Create, SoundSysDef_Create);
  QTaskType_SetHandler(g_snd.defType, QTaskEvent_Delete, SoundSysDef_Delete);
  QTaskType_SetHandler(g_snd.defType, SoundEvent_FindByName(), SoundSysDef_FindByName);
  g_snd.defParentType = QTaskType_Define("SoundSysDefParent", sizeof(SoundSysDefParentTask), base, 0);
  QTaskType_SetHandler(g_snd.defParentType, QTaskEvent_Create, SoundSysDefParent_Create);
  g_snd.nextSerial = 1;
  g_snd.tickRate = 0;
  const i32 channels = Sound_GetChannelCount();
  // With no channels the pool stays empty, and SoundSys_StartVoice then drops each request for
  // lack of a free voice.
  g_snd.voiceCount = channels > 0 ? u32(channels) : 0;
  if (g_snd.voiceCount) {
    g_snd.voices = static_cast<SoundVoice*>(Mem_Alloc(sizeof(SoundVoice) * g_snd.voiceCount, alignof(SoundVoice)));
    std::memset(static_cast<void*>(g_snd.voices), 0, sizeof(SoundVoice) * g_snd.voiceCount);
    // Pushed from last to first so that the free list starts in array order: four voices are
    // pushed as 3, 2, 1, 0 and taken as 0, 1, 2, 3.
    for (u32 i = g_snd.voiceCount; i-- > 0;) PushHead(g_snd.freeHead, &g_snd.voices[i]);
  }
  Script_RegisterFunction("DefineGroup", SoundScript_DefineGroup, 0, -1);
  Script_RegisterFunction("DefineSound", SoundScript_DefineSound, 0, -1);
  Script_RegisterFunction("DefineGraph", SoundScript_DefineGraph, 0, -1);
  Script_RegisterFunction("DefineTriggerOnce", SoundScript_DefineTriggerOnce, 0, -1);
  // The flag is tested by SoundSys_PlayEmitter, SoundSys_PlayWave, SoundSys_PlayByName and
  // SoundSys_CreateSound, not by SoundSys_StartVoice itself.
  if (!Sound_IsAvailable()) g_snd.unavailable = 1;
}

// Definition tasks must be deleted before this, because SoundSysDef_Delete reads the root list
// without a null test.
void SoundSys_Shutdown() {
  QTaskList_Destroy(g_snd.instances);
  QTaskList_Destroy(g_snd.roots);
  g_snd.instances = g_snd.roots = nullptr;
  if (g_snd.voices) Mem_Free(g_snd.voices);
  g_snd.voices = nullptr;
  g_snd.freeHead = g_snd.activeHead = nullptr;
  g_snd.voiceCount = 0;
  for (int& e : g_events) {
    if (e >= 0) QTaskEvent_Free(e);
    // Back to -1 so that the next use, for example after another Init, allocates a new number
    // instead of using a freed one.
    e = -1;
  }
  QTaskType_Undefine(g_snd.defParentType);
  QTaskType_Undefine(g_snd.defType);
  QTaskType_Undefine(g_snd.controllerType);
  for (const char* name : kScriptFunctions) Script_UnregisterSymbol(name);
}

QTask* SoundSys_CreateController(QTask* parent) { return QTask_New(parent, g_snd.controllerType, nullptr); }

void SoundSys_SetTickRate(i32 ticksPerSecond) {
  g_snd.tickRate = ticksPerSecond;
  Sound_SetTickRate(ticksPerSecond);
}
i32 SoundSys_GetTickRate() { return g_snd.tickRate; }
// Takes effect when a channel would be started. Channels already playing go on, and a voice begun
// while muted gets its channel on the first refresh after unmuting.
void SoundSys_SetMuted(u8 muted) { g_snd.muted = muted; }
bool SoundSys_IsAvailable() { return !g_snd.unavailable; }

// The cast only fits the untyped creation argument; SoundSysDef_Create copies the path and does
// not write to it.
QTask* SoundSys_LoadDefinitionFile(QTask* folderTask, const char* path) {
  return QTask_New(folderTask, g_snd.defType, const_cast<char*>(path));
}

// Returns the folder task, which is the parent of the definition task created for the script.
QTask* SoundSys_LoadDefinitions(QTask* parent, const char* folder) {
  QTask* folderTask = QTask_New(parent, g_snd.defParentType, const_cast<char*>(folder));
  char path[kSoundScriptPathSize];
  const size_t n = std::strlen(folder);
  // Avoids a double separator: "snd/" and "snd" both give "snd/sounds.qsc". The length test keeps
  // an empty folder from reading before the string.
  const bool sep = n && (folder[n - 1] == '/' || folder[n - 1] == '\\');
  std::snprintf(path, sizeof path, sep ? "%ssounds.qsc" : "%s/sounds.qsc", folder);
  SoundSys_LoadDefinitionFile(folderTask, path);
  return folderTask;
}

void SoundFiles_Load(const char* folder) { FS_FindFiles(folder, LoadFileEntry, nullptr); }
void SoundFiles_Unload(const char* folder) { FS_FindFiles(folder, UnloadFileEntry, nullptr); }
void SoundFiles_LoadPack(const char* path) { WalkPack(path, SoundFiles_LoadPackEntry); }
void SoundFiles_UnloadPack(const char* path) { WalkPack(path, SoundFiles_UnloadPackEntry); }

// A voice is identified by serial and hash together, so one owner can hold several voices with
// different samples. A refresh replaces the parameters but keeps the flags the voice was started
// with.
void SoundSys_StartVoice(u32 serial, u32 hash101, u32 hash, u32 flags, const SoundParams* params) {
  SoundVoice* v = g_snd.activeHead;
  while (v && !(v->hash == hash && v->serial == serial)) v = v->next;
  if (v) {
    v->age = 0;
    FillParams(v, params);
    if (v->channel) {
      Sound_UpdateChannel(v->channel, &v->params);
    } else if (!g_snd.muted) {
      // Reached when the voice was started while muted and sound is on again. If no channel can be
      // had, the voice is given up.
      SoundChannel* ch = Sound_Play(hash101, hash, flags, &v->params);
      if (!ch) {
        Release(v);
        return;
      }
      v->channel = ch;
      if (v->params.volume == 0.0f) {
        Release(v);
        // Without this return the test below would release v a second time, and Unlink would make
        // activeHead point into the free list.
        return;
      }
    }
    if (v->params.volume == 0.0f) Release(v);
    return;
  }
  v = g_snd.freeHead;
  // A full pool drops the new sound; no active voice is taken over for it.
  if (!v) return;
  // The voice is filled while still in the free list, so the early returns below leave both lists
  // as they were.
  FillParams(v, params);
  SoundChannel* ch = nullptr;
  if (!g_snd.muted) {
    ch = Sound_Play(hash101, hash, flags, &v->params);
    if (!ch) return;
    if (v->params.volume == 0.0f) {
      Sound_StopChannel(ch);
      Sound_FreeChannel(ch);
      return;
    }
  }
  v->flags = flags;
  v->hash101 = hash101;
  v->hash = hash;
  v->serial = serial;
  v->age = 0;
  // Null when muted; the voice is then active and can be refreshed like one that sounds.
  v->channel = ch;
  Unlink(g_snd.freeHead, v);
  PushHead(g_snd.activeHead, v);
}

// A voice that is not one-shot lasts as long as it is refreshed between ticks: the first tick
// after a refresh sets age from 0 to 1, and a second tick without one releases it.
void SoundSys_UpdateVoices() {
  for (SoundVoice* v = g_snd.activeHead; v;) {
    // Read before Release can relink v into the free list.
    SoundVoice* next = v->next;
    if (v->flags & SoundEmitterFlag_OneShot) {
      if (v->channel && !Sound_IsPlaying(v->channel)) {
        Release(v);
      } else {
        if (v->channel) Sound_UpdateChannel(v->channel, &v->params);
        if (v->params.volume == 0.0f) Release(v);
      }
    } else if (v->age == 0) {
      v->age = 1;
    } else {
      Release(v);
    }
    v = next;
  }
}

void SoundSys_PlayEmitter(SoundEmitter* e) {
  if (g_snd.unavailable) return;
  // Stored in the emitter so that its later plays find the same voice. Setting serial back to 0
  // makes the next play start a separate voice.
  if (e->serial == 0) e->serial = TakeSerial();
  SoundSys_StartVoice(e->serial, e->hash101, e->hash, e->flags, &e->params);
}

// A voice without a channel, begun while muted, counts as playing.
bool SoundSys_IsPlaying(const SoundEmitter* e) {
  for (SoundVoice* v = g_snd.activeHead; v; v = v->next)
    if (v->hash == e->hash && v->serial == e->serial) return v->channel ? Sound_IsPlaying(v->channel) : true;
  return false;
}

// Each call takes a new serial, so repeated calls overlap instead of refreshing one another. The
// one-shot flag keeps the voice alive across ticks without refresh.
void SoundSys_PlayWave(const char* sampleName, u32 flags, const SoundParams* params) {
  if (g_snd.unavailable || !sampleName) return;
  u32 h101, h;
  HashSample(sampleName, &h101, &h);
  SoundParams p;
  SoundParams_Reset(&p);
  // Only these fields are taken from the caller; anything else in the record keeps its reset
  // value.
  if (params) {
    p.volume = params->volume;
    p.pitch = params->pitch;
    p.pan = params->pan;
    p.unused = params->unused;
    p.minDistance = params->minDistance;
    p.maxDistance = params->maxDistance;
  }
  SoundSys_StartVoice(TakeSerial(), h101, h, flags | SoundEmitterFlag_OneShot, &p);
}

namespace {
// Roots are asked in list order and the search stops after the first root that answers, so an
// earlier script wins when names repeat. Callers check that the root list exists.
QTask* FindDefinition(const char* name) {
  SoundFindQuery q{name, nullptr};
  for (u32 i = 0; i < g_snd.roots->count && !q.found; ++i) QTask_Call(g_snd.roots->tasks[i], SoundEvent_FindByName(), &q);
  return q.found;
}
}  // namespace

void SoundSys_PlayByName(const char* definitionName, u32 flags, const SoundParams* params) {
  if (g_snd.unavailable || !g_snd.roots || g_snd.roots->count == 0 || !definitionName || !definitionName[0]) return;
  QTask* def = FindDefinition(definitionName);
  // Only plain sound definitions are played this way; a group, graph or trigger-once name is
  // silently ignored. The type test must come before the cast below.
  if (!def || def->type != SoundDefSound_GetTypeId()) return;
  SoundSys_PlayWave(QTask_As<SoundDefPlaying>(def)->sampleName, flags, params);
}

// Each Release moves the head to the free list, so the loop ends once no voice is active.
void SoundSys_StopAll() {
  while (g_snd.activeHead) Release(g_snd.activeHead);
}

SoundValueArray* SoundSys_AllocHandles(i32 n) {
  if (n < 0) n = 0;
  // The struct already contains one slot, so the block has room for n + 1 slots, and a count of 0
  // still gives a valid array.
  const size_t bytes = sizeof(SoundValueArray) + sizeof(SoundValue) * size_t(n);
  auto* a = static_cast<SoundValueArray*>(Mem_Alloc(bytes, alignof(SoundValueArray)));
  std::memset(static_cast<void*>(a), 0, bytes);
  a->count = n;
  return a;
}

void SoundInstance_Register(QTask* task) { QTaskList_Add(g_snd.instances, task); }
void SoundInstance_Unregister(QTask* task) { QTaskList_Remove(g_snd.instances, task); }
QTaskList* SoundSys_GetInstanceList() { return g_snd.instances; }
QTaskList* SoundSys_GetDefinitionRootList() { return g_snd.roots; }

// The curve is 11 values at x = 0, 0.1, up to 1, joined by straight lines. For x = 0.25, i is 2
// and the result lies halfway between curve[2] and curve[3].
f32 SoundCurve_Evaluate(f32* out, const f32* curve, f32 x) {
  f32 y;
  if (x >= 1.0f) {
    y = curve[10];
  } else if (x <= 0.0f || std::isnan(x)) {
    // NaN is caught here because it fails both range comparisons and could not be turned into an
    // index.
    y = curve[0];
  } else {
    // x lies strictly between 0 and 1 here, so i is 0 to 9 and i + 1 stays within the curve.
    const i32 i = i32(std::floor(x * 10.0f));
    // Worked out in double and then narrowed, so an x of 0.3f equals xi for i = 3 and returns
    // curve[3] exactly.
    const f32 xi = f32(i * 0.1);
    const f32 xj = f32((i + 1) * 0.1);
    const f32 yi = curve[i], yj = curve[i + 1];
    if (x == xi) y = yi;
    else if (x == xj) y = yj;
    else y = yi + (yj - yi) / (xj - xi) * (x - xi);
  }
  if (out) *out = y;
  return y;
}

// Clamps the volume in place to 0 to 1, but returns maxDistance, not the volume. A NaN volume
// passes both tests unchanged.
f64 SoundParams_ClampVolume(SoundParams* p) {
  if (p->volume < 0.0f) p->volume = 0.0f;
  else if (p->volume > 1.0f) p->volume = 1.0f;
  return p->maxDistance;
}

// Walks the list, as does the free count; between calls the two add up to the size of the pool.
u32 SoundSys_GetActiveVoiceCount() {
  u32 n = 0;
  for (SoundVoice* v = g_snd.activeHead; v; v = v->next) ++n;
  return n;
}
u32 SoundSys_GetFreeVoiceCount() {
  u32 n = 0;
  for (SoundVoice* v = g_snd.freeHead; v; v = v->next) ++n;
  return n;
}
const SoundVoice* SoundSys_GetFirstActiveVoice() { return g_snd.activeHead; }
u16 SoundSysDef_GetTypeId() { return g_snd.defType; }

// ---------------------------------------------------------------------------------------
// Events and senders.

int SoundEvent_Write() { return GetEvent(EvWrite); }
int SoundEvent_OwnerPosition() { return GetEvent(EvOwner); }
int SoundEvent_FindByName() { return GetEvent(EvFind); }
int SoundEvent_GetName() { return GetEvent(EvName); }
int SoundEvent_SetPosition() { return GetEvent(EvPos); }
int SoundEvent_SetLevels() { return GetEvent(EvLevels); }
int SoundEvent_SetParameter() { return GetEvent(EvParam); }
int SoundEvent_SetPositional() { return GetEvent(EvPositional); }
int SoundEvent_GetRange() { return GetEvent(EvRange); }
int SoundEvent_GetLength() { return GetEvent(EvLength); }
int SoundEvent_Stop() { return GetEvent(EvStop); }

// Returns null when sound is unavailable, an argument is missing or no definition has the name.
// Unlike SoundSys_PlayByName it accepts a definition of whatever type the search finds.
QTask* SoundSys_CreateSound(QTask* owner, const char* name) {
  if (g_snd.unavailable || !owner || !g_snd.roots || g_snd.roots->count == 0 || !name || !name[0]) return nullptr;
  QTask* def = FindDefinition(name);
  if (!def) return nullptr;
  SoundCreateArg arg{def, 0};
  QTask* instance = QTask_New(owner, def->type, &arg);
  // Members of a group become children of the new instance. Only direct children of the definition
  // are created here; deeper levels are not visited.
  for (QTask* c = QTask_FirstChild(def); c; c = QTask_NextSibling(c)) {
    SoundCreateArg childArg{c, 0};
    QTask_New(instance, c->type, &childArg);
  }
  return instance;
}

void SoundSys_Stop(QTask* instance) { QTask_Call(instance, SoundEvent_Stop(), nullptr); }
void SoundSys_SetPosition(QTask* instance, const f64 position[3]) {
  QTask_Call(instance, SoundEvent_SetPosition(), const_cast<f64*>(position));
}
// The record is a local, so the pointer the event carries is good only during the call; the same
// holds for the single values sent below.
void SoundSys_SetLevels(QTask* instance, f32 level1, f32 level2) {
  SoundLevels levels{level1, level2};
  QTask_Call(instance, SoundEvent_SetLevels(), &levels);
}
void SoundSys_SetParameter(QTask* instance, f32 value) { QTask_Call(instance, SoundEvent_SetParameter(), &value); }
void SoundSys_SetNonPositional(QTask* instance, u8 nonPositional) {
  QTask_Call(instance, SoundEvent_SetPositional(), &nonPositional);
}
