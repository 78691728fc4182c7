/*
 * Keeps a small table of volume and mute levels and describes it to callers as mixer lines and
 * controls. Callers open a handle, walk the destination and its sources, list a source's controls,
 * then read or write levels by control id. The handle holds no levels: they all sit in one
 * process-wide state that HostMixer_GetWaveGain also reads when sound is mixed. The CD part is a
 * separate record with a single open slot, whose id must match for stop and close.
 */
#include "platform/host/mixer.h"

#include <atomic>
#include <cstring>
#include <iterator>

namespace {

// Ties a source line to its rows in the level table, so one control id serves both for lookup and
// for storage.
struct SourceDef {
  const char* name;
  u32 componentType;
  u32 volumeId;
  u32 muteId;  // 0: none
};

// Control ids double as indices into the level table.
enum : u32 { kWaveVolume = 1, kWaveMute = 2, kCdVolume = 3, kLineVolume = 4, kControlCount = 5 };

// A source's position here is both its source index and its line id, so reordering the entries
// changes the ids callers see.
constexpr SourceDef kSources[] = {
    {"Wave", HostMixerComponent_WaveOut, kWaveVolume, kWaveMute},
    {"CD Audio", HostMixerComponent_CompactDisc, kCdVolume, 0},
    {"Line In", HostMixerComponent_Line, kLineVolume, 0},
};
constexpr u32 kSourceCount = u32(std::size(kSources));
// Far above the source line ids 0 to 2, so the destination cannot be mistaken for a source.
constexpr u32 kDestinationLineId = 0xFFFF0000u;

// Each level is atomic by itself, but left and right are separate values: a reader may see a new
// left beside an old right.
struct HostMixerState {
  std::atomic<u32> level[kControlCount][2];
  std::atomic<bool> present{true};
  std::atomic<u32> openCount{0};
  HostMixerState() {
    for (auto& l : level) {
      l[0] = kHostMixerVolumeMax;
      l[1] = kHostMixerVolumeMax;
    }
    // The loop above also filled the mute row with the volume maximum, which would count as muted,
    // so it is put back to 0.
    level[kWaveMute][0] = 0;
    level[kWaveMute][1] = 0;
  }
};

HostMixerState& State() {
  static HostMixerState s;
  return s;
}

// strncpy leaves a name that fills the limit unterminated, so the last byte is set by hand; longer
// names are cut to 31 characters.
void CopyName(char* dst, const char* src) {
  std::strncpy(dst, src, kHostMixerNameSize - 1);
  dst[kHostMixerNameSize - 1] = 0;
}

// Id 0 is refused because it means "no mute" in SourceDef; row 0 of the level table is never
// addressed.
bool ControlExists(u32 id) { return id >= 1 && id < kControlCount; }

const SourceDef* FindSource(const char* name) {
  for (const SourceDef& s : kSources)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

// Ids count up with each successful open, so the id of a closed session no longer matches once the
// device is opened again.
struct CdState {
  bool drivePresent = true;
  bool open = false;
  u32 id = 0;
  u32 nextId = 1;
};
CdState g_cd;

constexpr u32 kCdErrorNoDevice = 263;    // no drive of that type
constexpr u32 kCdErrorInvalidId = 257;

}  // namespace

struct HostMixer {
  u32 magic;
};
static constexpr u32 kMixerMagic = 0x4D495852u;

u32 HostMixer_GetDeviceCount() { return State().present ? 1u : 0u; }

HostMixer* HostMixer_Open(u32 index) {
  if (index >= HostMixer_GetDeviceCount()) return nullptr;
  ++State().openCount;
  return new HostMixer{kMixerMagic};
}

void HostMixer_Close(HostMixer* mixer) {
  if (!mixer || mixer->magic != kMixerMagic) return;
  mixer->magic = 0;
  delete mixer;
  --State().openCount;
}

bool HostMixer_GetCaps(HostMixer* mixer, HostMixerCaps* out) {
  if (!mixer || !out) return false;
  CopyName(out->name, "Tolvar Mixer");
  out->destinationCount = 1;
  return true;
}

bool HostMixer_GetDestination(HostMixer* mixer, u32 destination, HostMixerLine* out) {
  if (!mixer || !out || destination != 0) return false;
  *out = {};
  out->lineId = kDestinationLineId;
  out->destination = 0;
  out->source = ~0u;
  out->componentType = HostMixerComponent_Speakers;
  out->targetType = HostMixerTarget_WaveOut;
  out->channels = 2;
  out->sourceCount = kSourceCount;
  out->controlCount = 0;
  CopyName(out->name, "Speakers");
  return true;
}

bool HostMixer_GetSource(HostMixer* mixer, u32 destination, u32 source, HostMixerLine* out) {
  if (!mixer || !out || destination != 0 || source >= kSourceCount) return false;
  const SourceDef& s = kSources[source];
  *out = {};
  out->lineId = source;
  out->destination = 0;
  out->source = source;
  out->componentType = s.componentType;
  out->targetType = s.componentType == HostMixerComponent_CompactDisc ? HostMixerTarget_None
                                                                        : HostMixerTarget_WaveOut;
  out->channels = 2;
  out->controlCount = s.muteId ? 2 : 1;
  CopyName(out->name, s.name);
  return true;
}

// The mute switch comes before the volume. With capacity 1, "Wave" yields just its mute and
// returns 1. The destination is a known line without controls, hence 0 rather than -1, and a null
// array also gives 0 for a valid line.
i32 HostMixer_GetLineControls(HostMixer* mixer, u32 lineId, HostMixerControl* out, u32 capacity) {
  if (!mixer) return -1;
  if (lineId == kDestinationLineId) return 0;
  if (lineId >= kSourceCount) return -1;
  const SourceDef& s = kSources[lineId];
  u32 n = 0;
  auto put = [&](u32 id, u32 type, u32 maximum, const char* name) {
    if (n >= capacity || !out) return;
    HostMixerControl& c = out[n++];
    c.controlId = id;
    c.controlType = type;
    c.minimum = 0;
    c.maximum = maximum;
    CopyName(c.name, name);
  };
  if (s.muteId) put(s.muteId, HostMixerControl_Mute, 1, "Mute");
  put(s.volumeId, HostMixerControl_Volume, kHostMixerVolumeMax, "Volume");
  return i32(n);
}

bool HostMixer_GetControlValues(HostMixer* mixer, u32 controlId, u32 channels, u32* values) {
  if (!mixer || !values || !ControlExists(controlId) || channels < 1 || channels > 2) return false;
  for (u32 c = 0; c < channels; ++c) values[c] = State().level[controlId][c];
  return true;
}

// One channel sets both sides, and values above the maximum are clamped, not refused: a single
// 70000 on a volume stores 65535 left and right, and a 5 on the mute stores 1.
bool HostMixer_SetControlValues(HostMixer* mixer, u32 controlId, u32 channels, const u32* values) {
  if (!mixer || !values || !ControlExists(controlId) || channels < 1 || channels > 2) return false;
  const u32 maximum = controlId == kWaveMute ? 1 : kHostMixerVolumeMax;
  for (u32 c = 0; c < 2; ++c) {
    u32 v = values[channels == 1 ? 0 : c];
    State().level[controlId][c] = v > maximum ? maximum : v;
  }
  return true;
}

void HostMixer_GetWaveGain(f32* left, f32* right) {
  HostMixerState& s = State();
  // Channel 0 of the mute row decides for both sides.
  const bool muted = s.level[kWaveMute][0] != 0;
  *left = muted ? 0.0f : f32(s.level[kWaveVolume][0]) / f32(kHostMixerVolumeMax);
  *right = muted ? 0.0f : f32(s.level[kWaveVolume][1]) / f32(kHostMixerVolumeMax);
}

// Affects the device count and later opens; handles already open and the stored levels stay as
// they are.
void HostMixer_SetDevicePresent(bool present) { State().present = present; }
u32 HostMixer_GetOpenCount() { return State().openCount; }

bool HostMixer_SetLevels(const char* sourceName, u32 left, u32 right) {
  const SourceDef* s = sourceName ? FindSource(sourceName) : nullptr;
  if (!s) return false;
  State().level[s->volumeId][0] = left > kHostMixerVolumeMax ? kHostMixerVolumeMax : left;
  State().level[s->volumeId][1] = right > kHostMixerVolumeMax ? kHostMixerVolumeMax : right;
  return true;
}

bool HostMixer_GetLevels(const char* sourceName, u32* left, u32* right) {
  const SourceDef* s = sourceName ? FindSource(sourceName) : nullptr;
  if (!s) return false;
  *left = State().level[s->volumeId][0];
  *right = State().level[s->volumeId][1];
  return true;
}

// A second open while the device is in use gets the same code as a missing drive.
u32 HostCD_Open(const char* deviceType, u32* outId) {
  if (!deviceType || std::strcmp(deviceType, "cdaudio") != 0 || !g_cd.drivePresent || g_cd.open)
    return kCdErrorNoDevice;
  g_cd.open = true;
  g_cd.id = g_cd.nextId++;
  if (outId) *outId = g_cd.id;
  return 0;
}

u32 HostCD_Stop(u32 id) { return g_cd.open && id == g_cd.id ? 0 : kCdErrorInvalidId; }

u32 HostCD_Close(u32 id) {
  if (!g_cd.open || id != g_cd.id) return kCdErrorInvalidId;
  g_cd.open = false;
  return 0;
}

bool HostCD_IsMediaPresent(u32) { return false; }
bool HostCD_IsOpen(u32 id) { return g_cd.open && id == g_cd.id; }
void HostCD_SetDrivePresent(bool present) { g_cd.drivePresent = present; }
