/*
 * Gathers glows in two record pools while a frame is built, then turns them into viewport
 * primitives and empties the pools. Glow_Add pairs an instance with a depth block; the GlowTask
 * draw handler calls GlowTask_QueueInstances, which copies the instances to frame memory and frees
 * both records. Nothing else here frees a queued glow, so if no GlowTask is drawn the pools fill
 * up and further glows are refused. Glow_Init must run before adding, and GlowTask_Init before
 * Glow_Create.
 */
#include "render/effects/glow.h"

#include <cmath>
#include <numbers>

#include "core/memory.h"
#include "render/screen/screen.h"

namespace {

struct GlowModule {
  u16 type = kQTaskTypeUndefined;
  i32 readBuffer = -1;
  i32 instance = -1;
  RecordPool blocks{};     // depth samples of this frame's glows
  RecordPool instances{};  // the collection, in order of adding
  // True between Glow_Init and Glow_Shutdown; adding, counting and queueing test it before they
  // touch a pool.
  bool pools = false;
  u8 disc[kGlowBlockSide * kGlowBlockSide] = {};
  f32 directions[kGlowDirections][2] = {};
};
GlowModule g_glow;

u32 ReadBuffer(void*) { return 0; }  // reads nothing

// No glow definitions exist that would say how a glow looks; the instance draws nothing.
u32 DrawInstance(void*) { return 0; }

void GlowTask_OnDraw(QTask*, void*) { GlowTask_QueueInstances(); }
void EmptyHandler(QTask*, void*) {}

}  // namespace

void Glow_Init() {
  Pool_Create(&g_glow.blocks, sizeof(GlowDepthBlock), kGlowBlocks, alignof(GlowDepthBlock));
  Pool_Create(&g_glow.instances, sizeof(GlowInstance), kGlowBlocks, alignof(GlowInstance));
  g_glow.pools = true;
  constexpr i32 kCentre = kGlowBlockSide / 2;
  for (i32 y = 0; y < i32(kGlowBlockSide); ++y)
    for (i32 x = 0; x < i32(kGlowBlockSide); ++x) {
      const f32 dx = f32(x - kCentre), dy = f32(y - kCentre);
      // The comparison is strict, so the disc is lopsided: at y = 16, x = 0 lies exactly 16 away
      // and stays 0, while x = 31 lies 15 away and is set.
      g_glow.disc[y * kGlowBlockSide + x] = std::sqrt(dx * dx + dy * dy) < f32(kCentre) ? 1 : 0;
    }
  constexpr f64 kStep = std::numbers::pi / 8.0;
  // About 1.0196. It pushes the corners out until the middle of each polygon side touches the unit
  // circle; with plain unit corners the sides would cut inside it.
  const f64 scale = 1.0 / std::cos(kStep / 2.0);
  for (u32 i = 0; i < kGlowDirections; ++i) {
    g_glow.directions[i][0] = f32(std::cos(kStep * i) * scale);
    g_glow.directions[i][1] = f32(std::sin(kStep * i) * scale);
  }
  g_glow.readBuffer = Primitive_Register("GlowReadBufferPrimitive");
  Primitive_SetImpl(g_glow.readBuffer, ReadBuffer);
  g_glow.instance = Primitive_Register("GlowInstancePrimitive");
  Primitive_SetImpl(g_glow.instance, DrawInstance);
}

void Glow_Shutdown() {
  if (g_glow.instance >= 0) Primitive_Unregister(g_glow.instance);
  if (g_glow.readBuffer >= 0) Primitive_Unregister(g_glow.readBuffer);
  g_glow.instance = g_glow.readBuffer = -1;
  if (g_glow.pools) {
    Pool_Destroy(&g_glow.instances);
    Pool_Destroy(&g_glow.blocks);
  }
  g_glow.instances = g_glow.blocks = RecordPool{};
  g_glow.pools = false;
}

i32 Glow_GetReadBufferPrimitive() { return g_glow.readBuffer; }
i32 Glow_GetInstancePrimitive() { return g_glow.instance; }

bool Glow_Add(const void* definition, f32 x, f32 y, f32 red, f32 green, f32 blue) {
  if (!g_glow.pools) return false;
  auto* block = static_cast<GlowDepthBlock*>(Pool_Alloc(&g_glow.blocks));
  if (!block) return false;
  auto* g = static_cast<GlowInstance*>(Pool_Alloc(&g_glow.instances));
  if (!g) {
    // The block is given back so that both pools keep the same number of used records.
    Pool_Free(&g_glow.blocks, block);
    return false;
  }
  *g = GlowInstance{definition, x, y, red, green, blue, block};
  return true;
}

u32 Glow_GetCount() { return g_glow.pools ? Pool_UsedCount(&g_glow.instances) : 0; }
const u8* Glow_GetDiscMask() { return g_glow.disc; }
const f32 (*Glow_GetDirections())[2] { return g_glow.directions; }

void GlowTask_QueueInstances() {
  if (!g_glow.pools) return;
  // A pool keeps its records in order of allocation only while nothing is freed, so the glows
  // are queued first and the records all given back afterwards.
  const u32 n = Pool_UsedCount(&g_glow.instances);
  for (u32 i = 0; i < n; ++i) {
    const auto* g = static_cast<const GlowInstance*>(Pool_UsedRecord(&g_glow.instances, i));
    auto* p = static_cast<GlowInstancePrimitive*>(FrameMemory_Alloc(sizeof(GlowInstancePrimitive)));
    p->header = PrimitiveRecord{nullptr, g_glow.instance, 0};
    // Copied by value, because the pool record is freed before this function returns.
    p->glow = *g;
    Viewport_AddPrimitive(0, &p->header);
  }
  while (Pool_UsedCount(&g_glow.instances)) {
    auto* g = static_cast<GlowInstance*>(Pool_UsedRecord(&g_glow.instances, 0));
    // The block goes first, since its pointer is read from the instance record that the next line
    // frees. Taking index 0 each time needs no particular order from the pool.
    Pool_Free(&g_glow.blocks, g->depthBlock);
    Pool_Free(&g_glow.instances, g);
  }
}

void GlowTask_Init() {
  g_glow.type = QTaskType_Define("GlowTask", sizeof(QTask), QTask_GetBaseType(), 0);
  // The event number is read once, here, so the screen module's draw event must exist by now.
  QTaskType_SetHandler(g_glow.type, Screen_GetDrawEvent(), GlowTask_OnDraw);
  QTaskType_SetHandler(g_glow.type, QTaskEvent_Delete, EmptyHandler);
}

void GlowTask_Shutdown() {
  if (g_glow.type != kQTaskTypeUndefined) QTaskType_Undefine(g_glow.type);
  g_glow.type = kQTaskTypeUndefined;
}

u16 GlowTask_GetTypeId() { return g_glow.type; }

QTask* Glow_Create(QTask* parent) { return QTask_New(parent, g_glow.type, nullptr); }
