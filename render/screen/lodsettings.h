// Model level-of-detail settings from the definition script "LOCAL:lod.qsc": the tuning of
// the automatic detail-level choice (per class of model a detail factor and a visibility
// factor, and the common radius weight and reference distance) and, per model, five explicit
// switching distances. The script runs once at start-up under a ModelLODSettingsContainer that
// the Flow creates; the running game applies the settings again after each mission load and
// restart, because every model-pack load clears the models' explicit distances.
//
// The tuning itself belongs to the object drawing (ObjectDraw_SetLODSettings), whose start
// values hold until a LODSettings is applied.
#pragma once
#include "core/task.h"
#include "world/models/virmodel.h"

// The order of the three classes in a LODSettings' parameters.
enum ModelLODClass : u32 { ModelLOD_Spline = 0, ModelLOD_Rigid = 1, ModelLOD_Bone = 2, ModelLOD_ClassCount = 3 };

// Parameters in declaration order, as the file gives them: factors (applied x 0.02), the
// weight, the distance in metres (applied x 4096).
struct LODSettingsTask {
  QTask header;
  f32 detailFactor[ModelLOD_ClassCount];      // 0 to 1500
  f32 visibilityFactor[ModelLOD_ClassCount];  // 0 to 10000
  f32 radiusWeight;                           // 0 to 1
  f32 referenceDistance;                      // metres
};

struct ModelLODSettingsTask {
  QTask header;
  char modelName[16];
  f32 distances[kVirModelMaxLevels];  // metres, finest level first, 0 to 1000 each
};

constexpr const char* kLODSettingsFile = "LOCAL:lod.qsc";

void LODSettings_Init();
void LODSettings_Shutdown();
u16 LODSettings_GetTypeId();
u16 ModelLODSettings_GetTypeId();
u16 ModelLODSettingsContainer_GetTypeId();
// Applies every setting below the container again; nothing when no container exists.
void ModelLODSettings_Apply();
QTask* ModelLODSettings_GetContainer();
