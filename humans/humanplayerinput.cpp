/*
 * Feeds the parent task one channel frame per run event, replayed from a loaded file or sampled
 * live. The level-loaded handler reads the flags and file name to prepare a buffer, Run moves
 * frameIndex through it, and Delete writes a recording out before freeing the memory. Recording
 * wins when both flags are set, since the playback file is then not loaded. Init has to register
 * the type and its parameters first, and Shutdown takes both back.
 */
#include "humans/humanplayerinput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/file.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "engine_objects/animation/animtask.h"
#include "game/computer/computer.h"
#include "game/options/gameoptions.h"
#include "platform/input/inputport.h"

namespace {

struct {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
} g_input;

HumanPlayerInput* Of(QTask* t) { return reinterpret_cast<HumanPlayerInput*>(t); }

// "LOCAL:" and the file name; false when the whole path does not fit a path buffer (the file
// system would cut it, or worse), which counts as a file that cannot be opened.
bool RecordingPath(const HumanPlayerInput* in, char (&path)[kFSPathSize]) {
  const int n = std::snprintf(path, sizeof path, "LOCAL:%s", in->fileName);
  return n > 0 && u32(n) < sizeof path;
}

void Create(QTask* t, void*) {
  HumanPlayerInput* in = Of(t);
  in->record = 0;
  in->playback = 0;
  in->fileName[0] = 0;
  in->playbackFrames = nullptr;
  in->recordFrames = nullptr;
  in->frameIndex = 0;
  in->frameCount = 0;
  LevelExpression_Init(&in->mapEnabledExpression);
}

void LevelLoaded(QTask* t, void*) {
  HumanPlayerInput* in = Of(t);
  if (in->record) {
    if (!in->recordFrames)
      in->recordFrames = static_cast<InputFrame*>(Mem_Alloc(sizeof(InputFrame) * kHumanPlayerInputMaxFrames, 4));
  } else if (in->playback && !in->playbackFrames) {
    char path[kFSPathSize];
    // Stays 0 when the path does not fit. Only whole frames are counted below: a file of 1000
    // bytes holds 6 frames of 160, and the last 40 bytes are ignored.
    u32 size = 0;
    if (RecordingPath(in, path)) in->playbackFrames = static_cast<u8*>(FS_Load(path, &size));
    // A file of more frames than a recording holds replays only the first ones.
    in->frameCount = in->playbackFrames ? i32(std::min<u32>(size / sizeof(InputFrame), kHumanPlayerInputMaxFrames)) : 0;
  }
  LevelExpression_Compile(&in->mapEnabledExpression, t);
}

void Run(QTask* t, void*) {
  HumanPlayerInput* in = Of(t);
  InputFrame frame;
  // After the last frame the else branch takes over, so the player gets live control back when a
  // recording ends.
  if (in->playback && in->playbackFrames && in->frameIndex < in->frameCount) {
    std::memcpy(&frame, in->playbackFrames + size_t(in->frameIndex) * sizeof(InputFrame), sizeof frame);
    ++in->frameIndex;
    // The file is outside input: a value that is not a number would turn the body into one.
    for (f32& c : frame.channels)
      if (!std::isfinite(c)) c = 0.0f;
  } else {
    HumanPlayerInput_ReadControls(&frame, t);
    // Frames past the buffer's end are still delivered but no longer stored.
    if (in->record && in->recordFrames && in->frameIndex < kHumanPlayerInputMaxFrames) {
      in->recordFrames[in->frameIndex] = frame;
      ++in->frameIndex;
      ++in->frameCount;
    }
  }
  u8 mapEnabled = 1;
  // Without an expression the map stays enabled. A result is cut to an integer first, so 0.5
  // counts as disabled.
  if (LevelExpression_IsSet(&in->mapEnabledExpression))
    mapEnabled = i32(LevelExpression_Evaluate(&in->mapEnabledExpression, t)) != 0;
  Computer_SetMapEnabled(mapEnabled);
  const int apply = AnimTaskEvent_ApplyChannels();
  if (apply >= 0 && t->parent) {
    // The record points at the frame on this stack, so the parent can use it only during the call.
    AnimChannelRecord r{-1, frame.channels};
    QTask_Call(t->parent, apply, &r);
  }
}

void Delete(QTask* t, void*) {
  HumanPlayerInput* in = Of(t);
  char path[kFSPathSize];
  // With no frame recorded the file is not opened, so an existing recording of that name is left
  // as it was.
  if (in->record && in->recordFrames && in->frameCount > 0 && RecordingPath(in, path)) {
    if (FSFile* f = FS_Open(path, "w")) {
      FS_Write(f, in->recordFrames, u32(in->frameCount) * u32(sizeof(InputFrame)));
      FS_Close(f);
    }
  }
  if (in->playbackFrames) FS_Unload(in->playbackFrames);
  in->playbackFrames = nullptr;
  if (in->recordFrames) Mem_Free(in->recordFrames);
  in->recordFrames = nullptr;
  LevelExpression_Free(&in->mapEnabledExpression);
}

}  // namespace

void HumanPlayerInput_ReadControls(InputFrame* frame, QTask*) {
  std::memset(frame, 0, sizeof *frame);
  const InputPortState& s = InputPort_GetPort(0)->state;
  f32* c = frame->channels;
  c[InputChannel_AnalogX] = s.x;
  c[InputChannel_AnalogY] = s.y;
  f32 sensitivity = 1.0f;
  if (const PlayerProfile* p = Config_GetActiveProfile()) {
    if (p->mouseNotInverted != 0) c[InputChannel_AnalogY] = -c[InputChannel_AnalogY];
    sensitivity = p->mouseSensitivity;
  }
  // A setting of 3.0 becomes 1.0 and one of 0.01 becomes 0.05, so the profile cannot turn the
  // analog input off altogether.
  sensitivity = sensitivity >= 0.05f ? std::min(sensitivity, 1.0f) : 0.05f;  // NaN too takes the floor
  c[InputChannel_AnalogX] *= sensitivity;
  c[InputChannel_AnalogY] *= sensitivity;
  // Each channel gets the masked button bits as a number, not 1: a bit of 0x10 arrives as 16.0.
  for (u32 i = 2; i < kInputFrameChannels; ++i) c[i] = f32(s.current & kInputChannelActionBits[i]);
  // Set after the loop, which writes this channel too.
  c[InputChannel_WeaponSelect] = -1.0f;
}

void HumanPlayerInput_Init() {
  g_input.type = QTaskType_Define("HumanPlayerInput", sizeof(HumanPlayerInput), QTask_GetBaseType(), 0);
  const u16 t = g_input.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, Run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_input.params; });
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), LevelLoaded);
  HumanPlayerInput a{};
  // The 4 matches the four declarations below; a further parameter changes both.
  g_input.params = ParamList_Create(4);
  Param_Declare(g_input.params, &a, &a.record, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(g_input.params, &a, &a.playback, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(g_input.params, &a, &a.fileName, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
  Param_Declare(g_input.params, &a, &a.mapEnabledExpression.source, i32(ParamType_GetVarString()),
                kParamFlagsDefault, nullptr);
}

// Each value is tested and reset, so a second call does nothing.
void HumanPlayerInput_Shutdown() {
  if (g_input.params) ParamList_Free(g_input.params);
  g_input.params = nullptr;
  if (g_input.type != kQTaskTypeUndefined) QTaskType_Undefine(g_input.type);
  g_input.type = kQTaskTypeUndefined;
}

u16 HumanPlayerInput_GetTypeId() { return g_input.type; }
