/*
 * Answers the type query with the base task type.
 */
#include "render/lodsettings_stub.h"
#include "core/task.h"
#include "core/task.h"

u16 ModelLODSettingsContainer_GetTypeId() { return QTask_GetBaseType(); }
