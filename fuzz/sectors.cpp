// Portal data of a room mesh as its loader checks it: the input is split into a portal count
// and the PORT, PTFC and PTVX payloads, each in a heap block of exactly its size. Accepted
// data must be readable whole: every portal's triangles and vertices, and its screen
// rectangle from a camera the input also places.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "world/sectors/portals.h"

namespace {

volatile float g_sink;

uint8_t* Block(const uint8_t* data, size_t size) {
  auto* p = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(p, data, size);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const u32 count = data[0] % 8;
  // Split the rest at two points the input chooses.
  const size_t rest = size - 8;
  const size_t a = rest ? (data[1] | data[2] << 8) % (rest + 1) : 0;
  const size_t b = rest - a ? a + (data[3] | data[4] << 8) % (rest - a + 1) : a;
  const uint8_t* body = data + 8;
  uint8_t* port = Block(body, a);
  uint8_t* ptfc = Block(body + a, b - a);
  uint8_t* ptvx = Block(body + b, rest - b);
  const MeshPayload p{port, (u32)a}, f{ptfc, (u32)(b - a)}, v{ptvx, (u32)(rest - b)};
  if (!SectorPortals_Check(p, count, f, v)) {
    const SectorPortalSet set{port, count, ptfc, f.size / kSectorPortalTriangleSize, ptvx, v.size / kSectorPortalVertexSize};
    TransContext c{};
    c.rotation[0] = c.rotation[4] = c.rotation[8] = 1;
    c.position[0] = (f64)(int8_t)data[5] * 100.0;
    c.position[2] = (f64)(int8_t)data[6] * 100.0;
    c.fov = 1;
    c.xScale = c.yScale = 320;
    c.centreX = 320;
    c.centreY = 240;
    TransContext_SetActive(&c);
    Mat3 identity;
    Mat3_Identity(identity);
    const f32 view[4] = {0, 0, 640, 480};
    for (u32 i = 0; i < set.count; ++i) {
      f32 rect[4];
      if (SectorPortal_ScreenRect(set, i, Vec3d{0, 0, 0}, identity, view, view, rect)) g_sink = rect[0] + rect[3];
      g_sink = g_sink + (SectorPortals_HasId(set, SectorPortals_Read(set, i).id) ? 1.0f : 0.0f);
    }
  }
  std::free(port);
  std::free(ptfc);
  std::free(ptvx);
  return 0;
}
