/*
 * Turns detail-level definitions from a script into the values that the object drawing and the
 * models work with. Creating the container runs the script and then sends the level-loaded event
 * to it; on that event one kind of task fills the object drawing's settings and the other a named
 * model's switching distances. The tasks keep the file's units and convert only into their
 * targets, so sending the event again gives the same result. Two parameter lists, built at start
 * and shared by all tasks of a kind, describe the fields to the loader.
 */
#include "render/screen/lodsettings.h"

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/staterecord.h"
#include "render/objectdraw.h"

namespace {
// Applied to detail and visibility factors alike: a detail factor of 1500 becomes 30.
constexpr f32 kFactorScale = 0.02f;
constexpr f32 kWorldUnitsPerMetre = 4096.0f;

// Everything the module keeps between calls; its stop resets the whole record.
struct LODSettingsState {
  u16 settingsType = kQTaskTypeUndefined;
  u16 modelType = kQTaskTypeUndefined;
  u16 containerType = kQTaskTypeUndefined;
  ParamList* settingsParams = nullptr;
  ParamList* modelParams = nullptr;
  QTask* container = nullptr;  // the one that exists, or null
};
LODSettingsState g_lod;

// For tools that edit the file; the game does not check values against them.
ParamRange g_detailRange{0, 1500};
ParamRange g_visibilityRange{0, 10000};
ParamRange g_distanceRange{0, 1000};

void Settings_OnCreate(QTask* task, void*) {
  auto* s = QTask_As<LODSettingsTask>(task);
  for (u32 i = 0; i < ModelLOD_ClassCount; ++i) s->detailFactor[i] = s->visibilityFactor[i] = 0;
  s->radiusWeight = 1.0f;
  s->referenceDistance = 4.0f;
}

void Settings_OnLevelLoaded(QTask* task, void*) {
  const auto* s = QTask_As<LODSettingsTask>(task);
  ObjectDrawLOD t{};
  t.splineDistance = s->detailFactor[ModelLOD_Spline] * kFactorScale;
  t.rigidDistance = s->detailFactor[ModelLOD_Rigid] * kFactorScale;
  t.boneDistance = s->detailFactor[ModelLOD_Bone] * kFactorScale;
  t.splineCutoff = s->visibilityFactor[ModelLOD_Spline] * kFactorScale;
  t.rigidCutoff = s->visibilityFactor[ModelLOD_Rigid] * kFactorScale;
  t.boneCutoff = s->visibilityFactor[ModelLOD_Bone] * kFactorScale;
  t.blend = s->radiusWeight;
  // The default of 4 metres becomes 16384 world units.
  t.referenceDistance = s->referenceDistance * kWorldUnitsPerMetre;
  ObjectDraw_SetLODSettings(t);
}

// The event's parameter points to the asker's list pointer, and the handler answers by writing
// there. The list still belongs to g_lod and is freed by LODSettings_Shutdown.
void Settings_Declarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_lod.settingsParams; }

// Only the model of exactly that name: the stand-in model "missing" is nobody's to tune.
VirModel* FindModel(ModelLODSettingsTask* m) {
  // Forces a terminator into the last of the 16 bytes, so at most 15 characters count and the
  // lookup cannot read past the field. An empty name stands for no model.
  m->modelName[sizeof m->modelName - 1] = 0;
  return m->modelName[0] ? VirModel_FindOrAdd(m->modelName) : nullptr;
}

void Model_OnCreate(QTask* task, void*) {
  auto* m = QTask_As<ModelLODSettingsTask>(task);
  std::memset(m->modelName, 0, sizeof m->modelName);
  for (f32& d : m->distances) d = 0;
}

void Model_OnLevelLoaded(QTask* task, void*) {
  auto* m = QTask_As<ModelLODSettingsTask>(task);
  // Raises each distance to at least the one before it, so the levels switch in order: 10, 30, 20,
  // 0, 50 becomes 10, 30, 30, 30, 50. Distances left at 0 after a larger one thus take that value.
  for (u32 i = 1; i < kVirModelMaxLevels; ++i)
    if (m->distances[i] < m->distances[i - 1]) m->distances[i] = m->distances[i - 1];
  VirModel* model = FindModel(m);
  if (!model) return;
  model->explicitDistances = 1;
  // The task's own distances stay in metres; scaling them in place would multiply them again at
  // the next apply.
  for (u32 i = 0; i < kVirModelMaxLevels; ++i) model->distances[i] = m->distances[i] * kWorldUnitsPerMetre;
}

void Model_OnDelete(QTask* task, void*) {
  // Clears only the flag that marks the distances as explicit; the numbers stay in the model.
  if (VirModel* model = FindModel(QTask_As<ModelLODSettingsTask>(task))) model->explicitDistances = 0;
}

void Model_Declarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_lod.modelParams; }

bool DefinitionFileExists() {
  char compiled[kFSPathSize];
  std::snprintf(compiled, sizeof compiled, "%s", kLODSettingsFile);
  // Both extensions have four characters with the dot, so the copy turns "LOCAL:lod.qsc" into
  // "LOCAL:lod.qvm" and leaves the terminating zero in place. The constant must keep a dot and a
  // three-letter extension for this to hold.
  std::memcpy(std::strrchr(compiled, '.'), ".qvm", 4);
  return FS_Exists(kLODSettingsFile) || FS_Exists(compiled);
}

void Container_OnCreate(QTask* task, void*) {
  // Set before the script runs because ModelLODSettings_Apply below sends its event to this
  // pointer. It also stays set when the file is absent.
  g_lod.container = task;
  if (!DefinitionFileExists()) {
    Sys_Warning("%s not found: models keep the default detail levels", kLODSettingsFile);
    return;
  }
  Level_RunScript(task, kLODSettingsFile, 0);
  // Each setting takes effect once its parameters are stored, in creation order.
  ModelLODSettings_Apply();
}

void Container_OnPreDelete(QTask* task, void*) {
  // Only the current container clears the pointer, so deleting an older one does not cut off its
  // successor.
  if (g_lod.container == task) g_lod.container = nullptr;
}

void DeclareSettings() {
  // A sample record that lives only for this call; it gives Param_Declare a base and a field
  // address to place each parameter by.
  LODSettingsTask s{};
  const i32 real = i32(ParamType_GetReal32());
  // Eight entries: three detail factors, three visibility factors, the weight and the distance.
  // The order of the declarations is the order of the values in the file, so moving one changes
  // what existing files mean.
  g_lod.settingsParams = ParamList_Create(8);
  for (f32& f : s.detailFactor) Param_Declare(g_lod.settingsParams, &s, &f, real, kParamFlagsDefault, &g_detailRange);
  for (f32& f : s.visibilityFactor)
    Param_Declare(g_lod.settingsParams, &s, &f, real, kParamFlagsDefault, &g_visibilityRange);
  Param_Declare(g_lod.settingsParams, &s, &s.radiusWeight, real, kParamFlagsDefault, ParamRange_ZeroToOne());
  Param_Declare(g_lod.settingsParams, &s, &s.referenceDistance, real, kParamFlagsDefault, nullptr);
}

void DeclareModel() {
  ModelLODSettingsTask m{};
  // Six entries: the name and the five distances.
  g_lod.modelParams = ParamList_Create(6);
  Param_Declare(g_lod.modelParams, &m, m.modelName, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  for (f32& d : m.distances)
    Param_Declare(g_lod.modelParams, &m, &d, i32(ParamType_GetReal32()), kParamFlagsDefault, &g_distanceRange);
}
}  // namespace

void LODSettings_Init() {
  StateRecord_Reset(&g_lod);
  const u16 base = QTask_GetBaseType();
  g_lod.settingsType = QTaskType_Define("LODSettings", sizeof(LODSettingsTask), base, 0);
  QTaskType_SetHandler(g_lod.settingsType, QTaskEvent_Create, Settings_OnCreate);
  QTaskType_SetHandler(g_lod.settingsType, ParamEvent_LevelLoaded(), Settings_OnLevelLoaded);
  QTaskType_SetHandler(g_lod.settingsType, ParamEvent_GetDeclarations(), Settings_Declarations);
  g_lod.modelType = QTaskType_Define("ModelLODSettings", sizeof(ModelLODSettingsTask), base, 0);
  QTaskType_SetHandler(g_lod.modelType, QTaskEvent_Create, Model_OnCreate);
  QTaskType_SetHandler(g_lod.modelType, ParamEvent_LevelLoaded(), Model_OnLevelLoaded);
  QTaskType_SetHandler(g_lod.modelType, QTaskEvent_Delete, Model_OnDelete);
  QTaskType_SetHandler(g_lod.modelType, ParamEvent_GetDeclarations(), Model_Declarations);
  g_lod.containerType = QTaskType_Define("ModelLODSettingsContainer", sizeof(QTask), base, 0);
  QTaskType_SetHandler(g_lod.containerType, QTaskEvent_Create, Container_OnCreate);
  QTaskType_SetHandler(g_lod.containerType, QTaskEvent_PreDelete, Container_OnPreDelete);
  // The declaration handlers read these lists when asked, so they must exist before the first
  // script runs, though not before the types are defined.
  DeclareSettings();
  DeclareModel();
}

void LODSettings_Shutdown() {
  ParamList_Free(g_lod.modelParams);
  ParamList_Free(g_lod.settingsParams);
  QTaskType_Undefine(g_lod.containerType);
  QTaskType_Undefine(g_lod.modelType);
  QTaskType_Undefine(g_lod.settingsType);
  StateRecord_Reset(&g_lod);
}

u16 LODSettings_GetTypeId() { return g_lod.settingsType; }
u16 ModelLODSettings_GetTypeId() { return g_lod.modelType; }
u16 ModelLODSettingsContainer_GetTypeId() { return g_lod.containerType; }
QTask* ModelLODSettings_GetContainer() { return g_lod.container; }

void ModelLODSettings_Apply() {
  if (g_lod.container) QTask_SendEvent(g_lod.container, ParamEvent_LevelLoaded(), nullptr);
}
