// The sound system: a controller task ticked once per logic tick, the trees of sound
// definitions that "sounds.qsc" scripts create, the loading of a folder's sample files, and a
// pool of voices (one per platform channel), each the playing state of one sound for one
// owner. Everything that sounds ends in SoundSys_StartVoice, which refreshes the voice that
// already plays for the same owner and sample or starts a new one; a voice that goes a whole
// controller tick without refresh is released.
//
// Sound instances are tasks of the definition types (plain, trigger-once, graph, group)
// created by name under an owner and driven by the senders below; the listener offers them
// its position every tick and the audible ones refresh their voices.
#pragma once
#include "core/math.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "core/types.h"
#include "platform/audio/sound.h"

enum : u32 {
  SoundEmitterFlag_OneShot = 0x1,  // plays to its end without refresh
  SoundEmitterFlag_Positional = SoundFlag_Positional,
  SoundEmitterFlag_Repeat = SoundFlag_Repeat,
  SoundEmitterFlag_Music = SoundFlag_Music,
};

constexpr u32 kSoundInstanceListSize = 256;
constexpr u32 kSoundDefinitionRootListSize = 8;
constexpr u32 kSoundDefPoolSize = 512;
constexpr u32 kSoundScriptPathSize = 128;
constexpr u32 kSoundNameSize = 32;
constexpr u32 kSoundCurvePoints = 11;

// What a caller owns and plays each tick. serial 0: the next play takes a new identity.
struct SoundEmitter {
  u32 hash101;
  u32 hash;
  u32 serial;
  u32 flags;
  SoundParams params;
};

struct SoundVoice {
  SoundVoice* prev;
  SoundVoice* next;
  u32 flags;
  u32 hash101;
  u32 hash;
  u32 serial;
  u32 age;  // 0 after a refresh, 1 after a controller tick
  SoundChannel* channel;  // null while muted
  SoundParams params;
};

// Slots an owner fills and its sound instances read by index: a value, or for a slot that a
// definition reads as a sample name, a pointer to the name. Slots are pointer-wide so that a
// name pointer fits on 64-bit.
union SoundValue {
  f32 value;
  const char* name;
};
struct SoundValueArray {
  i32 count;
  SoundValue slots[1];  // [count]
};

// Argument records of the sound events.
struct SoundTextQuery {
  char* text;     // appended to, always terminated
  u32 capacity;   // bytes of text; what does not fit is cut
  i32 depth;
};
struct SoundOwnerQuery {
  f64* position;      // 3 world coordinates
  f32* orientation;   // 3 x 3, row-major
  SoundValueArray* values;
};
struct SoundFindQuery {
  const char* name;
  QTask* found;
};
struct SoundLevels {
  f32 level1;
  f32 level2;
};
struct SoundListenerArg {
  QTask* listener;
  u8 one;
};
// Creation argument of the definition types: the definition task (or a record of the same
// type filled by a script function) and whether the new task is a definition.
struct SoundCreateArg {
  QTask* source;
  u8 isDefinition;
};

// ---------------------------------------------------------------------------------------
// Core.
void SoundSys_Init();
void SoundSys_Shutdown();
QTask* SoundSys_CreateController(QTask* parent);
void SoundSys_SetTickRate(i32 ticksPerSecond);
i32 SoundSys_GetTickRate();
void SoundSys_SetMuted(u8 muted);
bool SoundSys_IsAvailable();

QTask* SoundSys_LoadDefinitions(QTask* parent, const char* folder);
QTask* SoundSys_LoadDefinitionFile(QTask* folderTask, const char* path);
void SoundFiles_Load(const char* folder);
void SoundFiles_Unload(const char* folder);
void SoundFiles_LoadPack(const char* path);
void SoundFiles_UnloadPack(const char* path);

void SoundSys_StartVoice(u32 serial, u32 hash101, u32 hash, u32 flags, const SoundParams* params);
void SoundSys_UpdateVoices();
void SoundSys_PlayEmitter(SoundEmitter* emitter);
bool SoundSys_IsPlaying(const SoundEmitter* emitter);
void SoundSys_PlayWave(const char* sampleName, u32 flags, const SoundParams* params);
void SoundSys_PlayByName(const char* definitionName, u32 flags, const SoundParams* params);
void SoundSys_StopAll();
SoundValueArray* SoundSys_AllocHandles(i32 n);

void SoundInstance_Register(QTask* task);
void SoundInstance_Unregister(QTask* task);
QTaskList* SoundSys_GetInstanceList();
QTaskList* SoundSys_GetDefinitionRootList();

f32 SoundCurve_Evaluate(f32* out, const f32* curve, f32 x);
f64 SoundParams_ClampVolume(SoundParams* params);

// Introspection for tests and tools.
u32 SoundSys_GetActiveVoiceCount();
u32 SoundSys_GetFreeVoiceCount();
const SoundVoice* SoundSys_GetFirstActiveVoice();  // most recently started first
u16 SoundSysDef_GetTypeId();

// ---------------------------------------------------------------------------------------
// Events (allocated on first use; freed by SoundSys_Shutdown) and senders.
int SoundEvent_Write();
int SoundEvent_OwnerPosition();
int SoundEvent_FindByName();
int SoundEvent_GetName();
int SoundEvent_SetPosition();
int SoundEvent_SetLevels();
int SoundEvent_SetParameter();
int SoundEvent_SetPositional();
int SoundEvent_GetRange();
int SoundEvent_GetLength();
int SoundEvent_Stop();

QTask* SoundSys_CreateSound(QTask* owner, const char* name);
void SoundSys_Stop(QTask* instance);
void SoundSys_SetPosition(QTask* instance, const f64 position[3]);
void SoundSys_SetLevels(QTask* instance, f32 level1, f32 level2);
void SoundSys_SetParameter(QTask* instance, f32 value);
void SoundSys_SetNonPositional(QTask* instance, u8 nonPositional);

// ---------------------------------------------------------------------------------------
// Definition types. The three playing types share one record.
enum class SoundDefKind : u8 { Sound, TriggerOnce, Graph };

struct SoundDefPlaying {
  QTask task;
  SoundEmitter emitter;
  f64 worldPosition[3];
  f64 offset[3];
  f32 level1, level2, pitchFactor;
  f32 minDistance, maxDistance, range;
  i32 triggerIndex, volumeIndex, pitchIndex, pitchAddIndex, sampleIndex;
  u8 repeat;
  u8 invert;
  u8 isDefinition;
  u8 stopped;
  u8 active;
  SoundDefKind kind;
  char name[kSoundNameSize];
  char sampleName[kSoundNameSize + 1];
  f32 playingTime;  // seconds
  f32 playTime;     // trigger-once: seconds, negative: no minimum
  f32 keptValue;    // plain: written back by the text writer only
  f32 volumeCurve[kSoundCurvePoints];
  f32 pitchCurve[kSoundCurvePoints];
  u32 sampleHash101, sampleHash;
};

struct SoundDefGroupTask {
  QTask task;
  u8 isDefinition;
  u8 stopped;
  char name[kSoundNameSize];
  f64 ownPosition[3];
};

void SoundDefSound_Init();
void SoundDefSound_Shutdown();
void SoundDefTriggerOnce_Init();
void SoundDefTriggerOnce_Shutdown();
void SoundDefGraph_Init();
void SoundDefGraph_Shutdown();
void SoundDefGroup_Init();
void SoundDefGroup_Shutdown();
u16 SoundDefSound_GetTypeId();
u16 SoundDefTriggerOnce_GetTypeId();
u16 SoundDefGraph_GetTypeId();
u16 SoundDefGroup_GetTypeId();

// The four script functions (context: the task the definitions are created under).
ScriptValue* SoundScript_DefineSound(ScriptValue* out, ScriptUserData context, const ScriptArgs* args);
ScriptValue* SoundScript_DefineTriggerOnce(ScriptValue* out, ScriptUserData context, const ScriptArgs* args);
ScriptValue* SoundScript_DefineGraph(ScriptValue* out, ScriptUserData context, const ScriptArgs* args);
ScriptValue* SoundScript_DefineGroup(ScriptValue* out, ScriptUserData context, const ScriptArgs* args);
void SoundScript_SetContext(QTask* task);

// ---------------------------------------------------------------------------------------
// Listener, SoundManager, AnimSound.
struct MicrophoneTask {
  QTask task;
  Mat3 orientation;
  f64 position[3];
};
void SoundSysMicrophone_Init();
void SoundSysMicrophone_Shutdown();
QTask* Microphone_Create(QTask* parent, void* world);
void Microphone_Update(QTask* listener, const f32 orientation[10], const f64 position[3]);
const f64* Microphone_GetPosition(QTask* listener);
int SoundEvent_ListenerMoved();

struct SoundManagerTask {
  QTask task;
  char name[kSoundNameSize];
  QTaskHandle handle;
};
void SoundManager_Init();
void SoundManager_Shutdown();
u16 SoundManager_GetTypeId();

struct AnimSoundData {
  char name[kSoundNameSize];
  u8 attach;
};
static_assert(sizeof(AnimSoundData) == 33);
void AnimSound_Init();
void AnimSound_Shutdown();
u16 AnimSound_GetTypeId();
