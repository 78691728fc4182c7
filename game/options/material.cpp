#include "game/options/material.h"

#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "platform/settings.h"
#include "world/world.h"

namespace {

constexpr const char* kMaterialScript = "LOCAL:material/material.qsc";
constexpr f32 kEngineIntScale = 9.5367431640625e-07f;  // 1 / 1048576

GameMaterialRecord g_materials[kGameMaterialCount];
i32 g_active = 0;
int g_eventArgsSize = -1;
int g_eventParseArgs = -1;
int g_eventImpact = -1;

// The handler of a defined task type for the event, or null.
QTaskHandler TypeHandler(i32 type, int event) {
  if (type < 0 || type >= kQTaskMaxTypes || event < 0 || !g_QTaskTypes[type].defined) return nullptr;
  return QTask_GetHandler(u16(type), event);
}

GameMaterialRecord* ActiveSlot() { return GameMaterial_Get(g_active); }

void FreeBlocks(GameMaterialRecord* m) {
  if (m->effect1Args) Mem_Free(m->effect1Args);
  if (m->effect2Args) Mem_Free(m->effect2Args);
  m->effect1Args = nullptr;
  m->effect2Args = nullptr;
}

// Reads one impact effect whose type is argument `index`; returns the index after the
// arguments the type parsed for itself.
u32 ReadEffect(const ScriptArgs* args, u32 index, u16* type, void** block) {
  i32 id = Script_GetIntArg(args, index);
  *type = u16(id);
  *block = nullptr;
  QTaskHandler sizeHandler = TypeHandler(*type, g_eventArgsSize);
  if (!sizeHandler) return index + 1;
  GameMaterialArgsSizeRecord size{0};
  sizeHandler(nullptr, &size);
  // A block of at least one word, so that the parse handler always has one to write to.
  u32 bytes = size.size < 4 ? 4 : (size.size + 3) & ~3u;
  *block = Mem_Alloc(bytes, 4);
  std::memset(*block, 0, bytes);
  GameMaterialParseArgsRecord parse{*block, args, index + 1, 0};
  if (QTaskHandler parseHandler = TypeHandler(*type, g_eventParseArgs)) parseHandler(nullptr, &parse);
  return index + 1 + parse.argsRead;
}

ScriptValue* Script_SetActiveMaterial(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  g_active = Script_GetIntArg(args, 0);
  if (!ActiveSlot()) Sys_Warning("SetActiveMaterial: material %d is outside 0 to 31", g_active);
  ScriptValue_SetInt(out, 1);
  return out;
}

ScriptValue* Script_DefineQMaterial(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  ScriptValue_SetInt(out, 1);
  GameMaterialRecord* m = ActiveSlot();
  if (!m) return out;  // no slot: nothing is stored
  m->engine[0] = f32(Script_GetRealArg(args, 0));
  m->engine[3] = f32(Script_GetRealArg(args, 1));
  m->engine[2] = f32(Script_GetRealArg(args, 2));
  for (u32 i = 0; i < 3; ++i) m->engine[5 + i] = f32(Script_GetIntArg(args, 3 + i)) * kEngineIntScale;
  return out;
}

ScriptValue* Script_DefineGameMaterial(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  ScriptValue_SetInt(out, 1);
  GameMaterialRecord* m = ActiveSlot();
  if (!m) return out;
  // A slot defined again gets new argument blocks.
  FreeBlocks(m);
  m->defined = 1;
  Script_GetStringArg(args, 0, m->name, kGameMaterialNameSize);
  for (u32 i = 0; i < 3; ++i) m->tuning[i] = f32(Script_GetRealArg(args, 1 + i));
  m->tuningByte = u8(Script_GetIntArg(args, 4));
  m->footstepNoiseRange = f32(Script_GetRealArg(args, 5));
  for (u32 i = 0; i < 6; ++i) Script_GetStringArg(args, 6 + i, m->footstepSounds[i], kGameMaterialNameSize);
  Script_GetStringArg(args, 12, m->soundName7, kGameMaterialNameSize);
  Script_GetStringArg(args, 13, m->soundName8, kGameMaterialNameSize);
  for (u32 i = 0; i < 6; ++i) Script_GetStringArg(args, 14 + i, m->ricochetSounds[i], kGameMaterialNameSize);
  for (u32 i = 0; i < 2; ++i) Script_GetStringArg(args, 20 + i, m->furtherNames[i], kGameMaterialNameSize);
  u32 next = ReadEffect(args, 22, &m->effect1Type, &m->effect1Args);
  ReadEffect(args, next, &m->effect2Type, &m->effect2Args);
  return out;
}

}  // namespace

void GameMaterial_Define() {
  g_active = 0;
  for (GameMaterialRecord& m : g_materials) m.defined = 0;
  g_eventArgsSize = QTaskEvent_Allocate(0);
  g_eventParseArgs = QTaskEvent_Allocate(0);
  g_eventImpact = QTaskEvent_Allocate(0);
  Script_RegisterFunction("SetActiveMaterial", Script_SetActiveMaterial, 0, -1);
  Script_RegisterFunction("DefineQMaterial", Script_DefineQMaterial, 0, -1);
  Script_RegisterFunction("DefineGameMaterial", Script_DefineGameMaterial, 0, -1);
}

void GameMaterial_Shutdown() {
  Script_UnregisterSymbol("DefineGameMaterial");
  Script_UnregisterSymbol("DefineQMaterial");
  Script_UnregisterSymbol("SetActiveMaterial");
  // Blocks of slots that were never defined are null; freeing every slot's covers both.
  for (GameMaterialRecord& m : g_materials) {
    FreeBlocks(&m);
    m.defined = 0;
  }
  QTaskEvent_Free(g_eventImpact);
  QTaskEvent_Free(g_eventParseArgs);
  QTaskEvent_Free(g_eventArgsSize);
  g_eventArgsSize = g_eventParseArgs = g_eventImpact = -1;
}

void GameMaterial_LoadParameters() {
  // Without the script every world would get 32 zeroed, opaque materials: a data folder that
  // lacks it (in either form) or holds one that does not load is fatal.
  ScriptRecord* script = Script_Load(kMaterialScript);
  if (!script) Sys_Fatal("GameMaterial_LoadParameters: Couldn't load script \"%s\"", kMaterialScript);
  Script_Run(script);
  Script_Unload(script);
}

void GameMaterial_SetWorldMaterials(World* world) {
  for (u32 i = 0; i < kGameMaterialCount; ++i) World_SetMaterial(world, i32(i), &g_materials[i]);
}

void GameMaterial_CreateImpactEffect(u16 effectType, void* block, const TraceResult* trace, u32 flag,
                                     const f32* direction) {
  GameMaterialImpactRecord impact{trace, block, {direction[0], direction[1], direction[2]}, flag};
  // A type without an impact handler makes no effect.
  if (QTaskHandler h = TypeHandler(effectType, g_eventImpact)) h(nullptr, &impact);
}

int GameMaterialEvent_GetArgsSize() { return g_eventArgsSize; }
int GameMaterialEvent_ParseArgs() { return g_eventParseArgs; }
int GameMaterialEvent_Impact() { return g_eventImpact; }

GameMaterialRecord* GameMaterial_Get(i32 slot) {
  return slot >= 0 && slot < i32(kGameMaterialCount) ? &g_materials[slot] : nullptr;
}

i32 GameMaterial_GetActive() { return g_active; }
