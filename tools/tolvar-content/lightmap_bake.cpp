// Bakes NAME.lightmaps: the stored light maps of light-mapped meshes, lit by one directional
// light and an ambient light, into the resource container NAME.res beside it, whose entries
// are the .olm maps under the names the game looks them up by. Lines:
//
//   sun A1 A2 R G B      the light as a Dirlight keyframe gives it: two angles (radians), colour
//   ambient R G B
//   map NAME MESH        the maps of NAME's entry 0 (the mesh's one detail level), MESH a .mesh
//                        source relative to this file
//
// A texel takes ambient + max(0, n . L) x colour at the surface point under its centre, times
// a sky term that darkens the lowest metre towards the ground (half at the foot).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math.h"
#include "tests/support/olm_files.h"
#include "tools/tolvar-content/content.h"

namespace {

struct Light {
  Vec3f direction{0, 0, 1};  // from the scene towards the light
  Vec3f colour{1, 1, 1};
  Vec3f ambient{0, 0, 0};
};

// The point of the part's triangles under light-map coordinate (u, v): false when none has it.
bool SurfaceAt(const MeshRenderDesc& r, u16 slot, f32 u, f32 v, Vec3f* position, Vec3f* normal) {
  for (const MeshPart& p : r.parts) {
    if (p.lightMapSlot != slot) continue;
    for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
      const MeshVertex* t[3];
      for (int k = 0; k < 3; ++k) t[k] = &r.vertices[p.firstVertex + p.indices[i + k]];
      const f32 bx = t[1]->lightUv[0] - t[0]->lightUv[0], by = t[1]->lightUv[1] - t[0]->lightUv[1];
      const f32 cx = t[2]->lightUv[0] - t[0]->lightUv[0], cy = t[2]->lightUv[1] - t[0]->lightUv[1];
      const f32 det = bx * cy - by * cx;
      if (det == 0.0f) continue;
      const f32 px = u - t[0]->lightUv[0], py = v - t[0]->lightUv[1];
      const f32 s = (px * cy - py * cx) / det, w = (bx * py - by * px) / det;
      if (s < -1e-4f || w < -1e-4f || s + w > 1.0f + 1e-4f) continue;
      const f32 a = 1.0f - s - w;
      auto mix = [&](const f32* p0, const f32* p1, const f32* p2) {
        return Vec3f{a * p0[0] + s * p1[0] + w * p2[0], a * p0[1] + s * p1[1] + w * p2[1], a * p0[2] + s * p1[2] + w * p2[2]};
      };
      *position = mix(t[0]->position, t[1]->position, t[2]->position);
      Vec3f n = mix(t[0]->normal, t[1]->normal, t[2]->normal);
      const f32 l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      if (l > 0.0f) n = {n.x / l, n.y / l, n.z / l};
      *normal = n;
      return true;
    }
  }
  return false;
}

u32 Texel(const Light& light, const Vec3f& p, const Vec3f& n) {
  const f32 lambert = std::max(0.0f, n.x * light.direction.x + n.y * light.direction.y + n.z * light.direction.z);
  const f32 sky = 0.5f + 0.5f * std::clamp(p.z / 4096.0f, 0.0f, 1.0f);
  auto channel = [&](f32 ambient, f32 colour) {
    return u32(std::clamp((ambient + lambert * colour) * sky, 0.0f, 1.0f) * 255.0f);
  };
  return 0xFF000000u | channel(light.ambient.x, light.colour.x) << 16 | channel(light.ambient.y, light.colour.y) << 8 |
         channel(light.ambient.z, light.colour.z);
}

}  // namespace

Bytes LightmapBake_Olm(const MeshDesc& mesh, const Vec3f& direction, const Vec3f& colour, const Vec3f& ambient) {
  const Light light{direction, colour, ambient};
  OlmDesc d;
  d.version = mesh.version;
  std::memcpy(d.stamp, mesh.stamp, sizeof d.stamp);
  d.stamp[0] += 1;  // made after its mesh
  if (!mesh.render) return OlmFile_Write(d);
  const MeshRenderDesc& r = *mesh.render;
  for (size_t slot = 0; slot < r.lightMaps.size(); ++slot) {
    const MeshLightMap& m = r.lightMaps[slot];
    OlmPart part{m.width, m.height, std::vector<u32>(size_t(m.width) * size_t(m.height), 0xFFFFFFFFu)};
    for (i32 y = 0; y < m.height; ++y)
      for (i32 x = 0; x < m.width; ++x) {
        Vec3f p, n;
        const f32 u = (f32(x) + 0.5f) / f32(m.width), v = (f32(y) + 0.5f) / f32(m.height);
        if (!SurfaceAt(r, u16(slot), u, v, &p, &n)) continue;
        part.texels[size_t(y) * size_t(m.width) + size_t(x)] = Texel(light, p, n);
        ++d.texelIds;
      }
    d.parts.push_back(std::move(part));
  }
  return OlmFile_Write(d);
}

void LightmapSource_Build(const fs::path& path, const fs::path& outFolder, const std::string& dataFolder) {
  const SourceFile src(path);
  Vec3f direction{0, 0, 1}, colour{1, 1, 1}, ambient{0, 0, 0};
  std::vector<IresEntry> entries;
  for (size_t i = 0; i < src.LineCount(); ++i) {
    const std::vector<std::string> w = src.Words(i);
    if (w.empty()) continue;
    if (w[0] == "sun") {
      src.ExpectCount(i, w, 6);
      // As a Dirlight keyframe turns its two angles into its direction.
      constexpr f32 kTwoPi = 6.2831853f;
      Mat3 m;
      Mat3_FromAngles(m, 0.0f, kTwoPi - src.Real(i, w, 1), kTwoPi - src.Real(i, w, 2));
      direction = Mat3_Column(m, 0);
      colour = {src.Real(i, w, 3), src.Real(i, w, 4), src.Real(i, w, 5)};
    } else if (w[0] == "ambient") {
      src.ExpectCount(i, w, 4);
      ambient = {src.Real(i, w, 1), src.Real(i, w, 2), src.Real(i, w, 3)};
    } else if (w[0] == "map") {
      src.ExpectCount(i, w, 3);
      if (!Content_IsName(w[1], 15)) src.Fail(i, "a light-map name is letters, digits, '_' and '-'");
      const MeshSource mesh = MeshSource_Read(path.parent_path() / w[2]);
      if (mesh.desc.format != MeshFormat_LightMapped) src.Fail(i, "the mesh is not light-mapped");
      // The game finds the entry through MISSION:, which names the data folder's mission.
      entries.push_back(IresWriter_Body("LOCAL:" + dataFolder + "/" + w[1] + "_00000.olm",
                                        LightmapBake_Olm(mesh.desc, direction, colour, ambient)));
    } else {
      src.Fail(i, "unknown line: " + w[0]);
    }
  }
  fs::create_directories(outFolder);
  const fs::path out = outFolder / (path.stem().string() + ".res");
  if (!Bytes_WriteFile(out.string(), IresWriter_Build(entries))) throw ContentError(out, 0, "cannot be written");
}
