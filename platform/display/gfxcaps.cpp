/*
 * Defines two level task types and the handlers behind them. The viewer has the active render mode
 * write its capability report into one static buffer and hands out a pointer to it. The mip-map
 * control starts from zeroed settings, describes its fields to the level loader through a
 * parameter list, and sends its bias to the Direct3D device when the level has loaded.
 */
#include "platform/display/gfxcaps.h"

#include <cstddef>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/rendermode.h"
#include "core/script/symbols.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/host/gpu.h"

// The report method receives a bare pointer and no length, so the buffer must be at least as large
// as the Direct3D side's own.
static_assert(kGFXCapsBufferSize >= kD3DGfxCapsBufferSize);

namespace {

u16 g_capsType = kQTaskTypeUndefined;
u16 g_mipType = kQTaskTypeUndefined;
ParamList* g_mipParams = nullptr;
char g_report[kGFXCapsBufferSize];

// Both mipmap value fields share this range.
ParamRange g_lodRange{-8.0f, 7.75f};

void Caps_GetInfo(QTask*, void* out) {
  // Emptied first, so a mode that writes nothing yields an empty text and not the previous report.
  // The next request overwrites the text a caller was given.
  g_report[0] = 0;
  RenderMethod_Call(Display_GetGFXCapsMethod(), g_report);
  if (out) *static_cast<const char**>(out) = g_report;
}

void Mip_Create(QTask* task, void*) {
  auto* m = QTask_As<MipMapControl>(task);
  m->lodBias = m->secondValue = 0.0f;
  m->mipMode = 0;
  m->enabled = 0;
}

void Mip_LevelLoaded(QTask* task, void*) {
  const i32 d3d = D3D_GetRenderMode();
  // Under another render mode, or before a device exists, the bias is skipped without an error.
  if (d3d < 0 || RenderMode_GetActive() != d3d) return;
  D3DDriverState* s = D3D_GetState();
  if (!s || !s->device) return;
  const auto* m = QTask_As<MipMapControl>(task);
  HostGpuResult r = HostGpu_SetTextureStageLodBias(s->device, 0, m->lodBias);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't set texturestagestate", r);
}

void Mip_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_mipParams; }

}  // namespace

// Under QTask, so that a placed viewer has the base handlers of every other level object.
void GFXCapsViewer_Init() {
  g_capsType = QTaskType_Define("GFXCapsViewer", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_capsType, LevelEvent_GetInfo(), Caps_GetInfo);
}

void GFXCapsViewer_Shutdown() {
  if (g_capsType != kQTaskTypeUndefined) QTaskType_Undefine(g_capsType);
  g_capsType = kQTaskTypeUndefined;
}

u16 GFXCapsViewer_GetType() { return g_capsType; }

void MipMapControl_Init() {
  g_mipType = QTaskType_Define("MipMapControl", sizeof(MipMapControl), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_mipType, QTaskEvent_Create, Mip_Create);
  QTaskType_SetHandler(g_mipType, ParamEvent_LevelLoaded(), Mip_LevelLoaded);
  QTaskType_SetHandler(g_mipType, ParamEvent_GetDeclarations(), Mip_Declarations);
  MipMapControl m{};
  // Four, for the four fields declared below.
  g_mipParams = ParamList_Create(4);
  Param_Declare(g_mipParams, &m, &m.enabled, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  // Static because its address goes into a list that outlives this call. The range covers the
  // three GR_MIPMAP constants, 0 to 2.
  static ParamRange modeRange{0.0f, 2.0f};
  Param_Declare(g_mipParams, &m, &m.mipMode, i32(ParamType_GetInt32()), kParamFlagsDefault,
                &modeRange);
  Param_Declare(g_mipParams, &m, &m.lodBias, i32(ParamType_GetReal32()), kParamFlagsDefault,
                &g_lodRange);
  Param_Declare(g_mipParams, &m, &m.secondValue, i32(ParamType_GetReal32()), kParamFlagsDefault,
                &g_lodRange);
  Script_RegisterIntConstant("GR_MIPMAP_DISABLE", 0);
  Script_RegisterIntConstant("GR_MIPMAP_NEAREST", 1);
  Script_RegisterIntConstant("GR_MIPMAP_NEAREST_DITHER", 2);
}

void MipMapControl_Shutdown() {
  ParamList_Free(g_mipParams);
  g_mipParams = nullptr;
  if (g_mipType != kQTaskTypeUndefined) QTaskType_Undefine(g_mipType);
  g_mipType = kQTaskTypeUndefined;
}

u16 MipMapControl_GetType() { return g_mipType; }
