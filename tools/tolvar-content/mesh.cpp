// Mesh sources: vertices, faces grouped into parts by texture, and what the mesh file carries
// beside them (light-map sizes, collision sets, magic points, portals). A skinned mesh is
// written in model space at the skeleton's rest pose and stored in the frames of its bones.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>

#include <sys/stat.h>

#include "core/math.h"
#include "tools/tolvar-content/content.h"
#include "world/models/mesh.h"

namespace {

constexpr f32 kUnitsPerMetre = 4096.0f;
constexpr u32 kMaxVertices = 0xFFFF;
constexpr u16 kOpaqueMaterial = 0xFFFF;
constexpr u32 kLeafTriangles = 64;  // triangles under one leaf of the collision sphere tree
constexpr u32 kMaxBoneVertices = 4000;  // a skinned mesh is skinned into the draw buffer whole
constexpr size_t kMaxInfluences = 4;
constexpr u32 kMaxPortalId = 63;
constexpr size_t kMaxModelPoints = 255;

struct Influence {
  u16 bone;
  f32 weight;
};

struct Vertex {
  f32 p[3], n[3], uv[2], lightUv[2];
  std::vector<Influence> influences;  // skinned meshes: the heaviest first, weights summing to 1
};

struct Part {
  size_t line = 0;
  std::string texture;  // empty: untextured
  u16 lightMap = kMeshNoSlot;
  u16 transparent = 0;
  u8 flags = 0;
  u8 level = 0;
  std::vector<u32> corners;  // three source vertex indices per triangle
};

struct Reader {
  explicit Reader(const SourceFile& source) : src(source) {}
  const SourceFile& src;
  bool lightMapped = false, skinned = false;
  bool formatSeen = false;
  std::optional<SkeletonSource> skeleton;
  std::vector<MeshAttachment> points;
  std::vector<MeshPoint> modelPoints;
  std::vector<MeshPortal> portals;
  std::vector<Vertex> vertices;
  std::vector<Part> parts;
  std::vector<MeshLightMap> lightMaps;
  i32 solid = -1;  // the collision sets' material, -1: none

  Part& Current(size_t line) {
    if (parts.empty()) src.Fail(line, "faces before the first 'part'");
    return parts.back();
  }

  void Format(size_t line, const std::vector<std::string>& w) {
    src.ExpectCount(line, w, 2);
    if (formatSeen || !vertices.empty() || !parts.empty()) src.Fail(line, "'format' comes first, once");
    formatSeen = true;
    if (w[1] == "lightmapped") lightMapped = true;
    else if (w[1] == "bone") skinned = true;
    else if (w[1] != "rigid") src.Fail(line, "format '" + w[1] + "' is not rigid, bone or lightmapped");
  }

  void Skeleton(size_t line, const std::vector<std::string>& w) {
    src.ExpectCount(line, w, 2);
    if (!skinned) src.Fail(line, "'skeleton' needs format bone");
    if (skeleton || !vertices.empty() || !parts.empty()) src.Fail(line, "'skeleton' follows the format, once");
    const fs::path path = src.Path().parent_path() / w[1];
    if (!fs::is_regular_file(path)) src.Fail(line, "no skeleton source " + path.string());
    skeleton = SkeletonSource_Read(path);
  }

  const SkeletonSource& Bones(size_t line) {
    if (!skeleton) src.Fail(line, "a skinned mesh names its 'skeleton' first");
    return *skeleton;
  }

  u16 BoneOf(size_t line, const std::string& name) {
    const i32 bone = SkeletonSource_Bone(Bones(line), name);
    if (bone < 0) src.Fail(line, "'" + name + "' is no bone of " + skeleton->path.filename().string());
    return u16(bone);
  }

  // Words BONE or BONE:SHARE from `first` on (a share of 1 when not given); the weights are the
  // shares over their sum.
  std::vector<Influence> Influences(size_t line, const std::vector<std::string>& w, size_t first) {
    if (w.size() <= first) src.Fail(line, "a skinned vertex names its bones");
    if (w.size() - first > kMaxInfluences) src.Fail(line, "more than four bones on a vertex");
    std::vector<Influence> out;
    f32 sum = 0;
    for (size_t i = first; i < w.size(); ++i) {
      const size_t colon = w[i].find(':');
      Influence in{BoneOf(line, w[i].substr(0, colon)), 1.0f};
      if (colon != std::string::npos) {
        const std::vector<std::string> one{w[i].substr(colon + 1)};
        in.weight = src.Real(line, one, 0);
        if (!(in.weight > 0 && in.weight <= 1000)) src.Fail(line, "a bone's share above 0, at most 1000");
      }
      for (const Influence& o : out)
        if (o.bone == in.bone) src.Fail(line, "bone '" + w[i].substr(0, colon) + "' is given twice");
      sum += in.weight;
      out.push_back(in);
    }
    for (Influence& in : out) in.weight /= sum;
    std::stable_sort(out.begin(), out.end(), [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
    return out;
  }

  // A model point (physics contacts name them by index, in the order given).
  void Point(size_t line, const std::vector<std::string>& w) {
    src.ExpectCount(line, w, 4);
    if (modelPoints.size() >= kMaxModelPoints) src.Fail(line, "more than " + std::to_string(kMaxModelPoints) + " model points");
    MeshPoint p;
    for (int i = 0; i < 3; ++i) p.position[i] = src.Real(line, w, 1 + i) * kUnitsPerMetre;
    modelPoints.push_back(p);
  }

  // A magic point, optionally turned by three angles in degrees about x, y and z (as a level's
  // orientations: Rz Ry Rx); its part's local orientation.
  void Magic(size_t line, const std::vector<std::string>& w) {
    if (w.size() != 5 && w.size() != 8) src.Fail(line, "a magic point is a type, a position and optionally three angles");
    if (!Content_IsName(w[1], 15)) src.Fail(line, "'" + w[1] + "' is not a magic object type of at most 15 characters");
    MeshAttachment a;
    a.type = w[1];
    for (int i = 0; i < 3; ++i) a.position[i] = src.Real(line, w, 2 + i) * kUnitsPerMetre;
    if (w.size() == 8) {
      constexpr f32 kDegrees = 0.017453292f;
      Mat3 m;
      Mat3_FromAngles(m, src.Real(line, w, 5) * kDegrees, src.Real(line, w, 6) * kDegrees,
                      src.Real(line, w, 7) * kDegrees);
      // The stored matrix holds the orientation's axes in its columns' transposed order: the
      // loader takes its first two columns as the orientation's first two rows.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.orientation[3 * j + i] = m.m[i][j];
    }
    points.push_back(a);
  }

  // A portal polygon of three or four corners, counter-clockwise seen from the side it faces.
  void Portal(size_t line, const std::vector<std::string>& w) {
    if (w.size() != 11 && w.size() != 14) src.Fail(line, "a portal is an id and three or four corners");
    MeshPortal p;
    p.id = u32(src.Integer(line, w, 1, 0, kMaxPortalId));
    for (size_t i = 2; i + 2 < w.size(); i += 3)
      p.vertices.push_back({src.Real(line, w, i) * kUnitsPerMetre, src.Real(line, w, i + 1) * kUnitsPerMetre,
                            src.Real(line, w, i + 2) * kUnitsPerMetre});
    const auto& v = p.vertices;
    const f32 e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const f32 e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    const f32 n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) src.Fail(line, "a portal's first three corners lie on a line");
    p.triangles.push_back({0, 1, 2});
    if (v.size() == 4) p.triangles.push_back({0, 2, 3});
    portals.push_back(std::move(p));
  }

  void LightMap(size_t line, const std::vector<std::string>& w) {
    if (!lightMapped) src.Fail(line, "'lightmap' needs format lightmapped");
    src.ExpectCount(line, w, 3);
    lightMaps.push_back({i16(src.Integer(line, w, 1, 1, 4096)), i16(src.Integer(line, w, 2, 1, 4096))});
  }

  void Solid(size_t line, const std::vector<std::string>& w) {
    src.ExpectCount(line, w, 2);
    solid = w[1] == "opaque" ? kOpaqueMaterial : i32(src.Integer(line, w, 1, 0, kOpaqueMaterial - 1));
  }

  void NewPart(size_t line, const std::vector<std::string>& w) {
    if (w.size() < 2) src.Fail(line, "'part' wants a texture name or none");
    Part p;
    p.line = line;
    p.texture = w[1] == "none" ? "" : w[1];
    if (!p.texture.empty() && !Content_IsName(p.texture, 63)) src.Fail(line, "'" + w[1] + "' is not a texture name");
    for (size_t i = 2; i < w.size(); ++i) {
      if (w[i] == "additive") {
        p.flags |= kMeshPartFlagAdditive;
        p.transparent = 1;
      } else if (w[i] == "transparent" && i + 1 < w.size()) {
        p.transparent = 1;
        p.level = u8(src.Integer(line, w, ++i, 0, 255));
      } else if (w[i] == "lightmap" && i + 1 < w.size() && lightMapped) {
        p.lightMap = u16(src.Integer(line, w, ++i, 0, i64(lightMaps.size()) - 1));
      } else {
        src.Fail(line, "unexpected '" + w[i] + "'");
      }
    }
    parts.push_back(p);
  }

  void AddVertex(size_t line, const std::vector<std::string>& w) {
    if (!skinned) src.ExpectCount(line, w, lightMapped ? 11 : 9);
    if (vertices.size() >= kMaxVertices) src.Fail(line, "more than 65535 vertices");
    Vertex v{};
    for (int i = 0; i < 3; ++i) v.p[i] = src.Real(line, w, 1 + i) * kUnitsPerMetre;
    f32 length = 0;
    for (int i = 0; i < 3; ++i) {
      v.n[i] = src.Real(line, w, 4 + i);
      length += v.n[i] * v.n[i];
    }
    if (length == 0.0f) src.Fail(line, "a normal of length 0");
    for (f32& c : v.n) c /= std::sqrt(length);
    v.uv[0] = src.Real(line, w, 7);
    v.uv[1] = src.Real(line, w, 8);
    if (lightMapped) {
      v.lightUv[0] = src.Real(line, w, 9);
      v.lightUv[1] = src.Real(line, w, 10);
    }
    if (skinned) v.influences = Influences(line, w, 9);
    vertices.push_back(v);
  }

  void Face(size_t line, const std::vector<std::string>& w) {
    if (w.size() != 4 && w.size() != 5) src.Fail(line, "a face has three or four vertices");
    Part& part = Current(line);
    u32 c[4];
    for (size_t i = 1; i < w.size(); ++i) {
      if (vertices.empty()) src.Fail(line, "a face before any vertex");
      c[i - 1] = u32(src.Integer(line, w, i, 0, i64(vertices.size()) - 1));
    }
    part.corners.insert(part.corners.end(), {c[0], c[1], c[2]});
    if (w.size() == 5) part.corners.insert(part.corners.end(), {c[0], c[2], c[3]});
  }

  // A generated figure over the skeleton: `figure KEY VALUE ...` names its look (Figure_MakeBoxes).
  void Figure(size_t line, const std::vector<std::string>& w) {
    const SkeletonSource& bones = Bones(line);
    if (bones.build.empty()) src.Fail(line, "'figure' needs a figure skeleton");
    FigureLook look;
    std::map<std::string, std::string*> keys = {{"top", &look.top},   {"legs", &look.legs}, {"boots", &look.boots},
                                                {"skin", &look.skin}, {"gear", &look.gear}};
    for (size_t i = 1; i < w.size(); i += 2) {
      if (i + 1 >= w.size()) src.Fail(line, "'" + w[i] + "' wants a value");
      if (w[i] == "head") {
        if (i + 2 >= w.size()) src.Fail(line, "'head' wants the headwear and its texture");
        look.headwear = w[i + 1];
        look.head = w[i + 2];
        if (look.headwear != "helmet" && look.headwear != "cap" && look.headwear != "hair" && look.headwear != "bare")
          src.Fail(line, "headwear '" + look.headwear + "' is not helmet, cap, hair or bare");
        ++i;
      } else if (w[i] == "gear") {
        if (i + 2 >= w.size()) src.Fail(line, "'gear' wants the gear and its texture");
        look.gear = w[i + 1];
        look.gearTexture = w[i + 2];
        if (look.gear != "vest" && look.gear != "pack" && look.gear != "tube")
          src.Fail(line, "gear '" + look.gear + "' is not vest, pack or tube");
        ++i;
      } else {
        auto key = keys.find(w[i]);
        if (key == keys.end()) src.Fail(line, "unexpected '" + w[i] + "'");
        *key->second = w[i + 1];
      }
    }
    for (const std::string* t : {&look.top, &look.legs, &look.boots, &look.skin})
      if (t->empty()) src.Fail(line, "a figure names its top, legs, boots and skin");
    for (const std::string* t : {&look.top, &look.legs, &look.boots, &look.skin, &look.head, &look.gearTexture})
      if (!t->empty() && !Content_IsName(*t, 63)) src.Fail(line, "'" + *t + "' is not a texture name");
    const std::vector<FigureBox> boxes = Figure_MakeBoxes(bones, look);
    if (vertices.size() + 24 * boxes.size() > kMaxVertices) src.Fail(line, "more than 65535 vertices");
    // Each side of each box, counter-clockwise seen from outside, the whole texture on it.
    constexpr u32 kSides[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    constexpr f32 kUv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (const FigureBox& box : boxes) {
      Part* part = nullptr;
      for (Part& p : parts)
        if (p.texture == box.texture && p.line == line) part = &p;
      if (!part) {
        Part p;
        p.line = line;
        p.texture = box.texture;
        parts.push_back(p);
        part = &parts.back();
      }
      f32 centre[3] = {};
      for (const auto& c : box.corners)
        for (int i = 0; i < 3; ++i) centre[i] += c[i] / 8;
      for (const auto& side : kSides) {
        const auto& a = box.corners[side[0]];
        const auto& b = box.corners[side[1]];
        const auto& c = box.corners[side[2]];
        const auto& d = box.corners[side[3]];
        f32 n[3] = {(b[1] - a[1]) * (d[2] - a[2]) - (b[2] - a[2]) * (d[1] - a[1]),
                    (b[2] - a[2]) * (d[0] - a[0]) - (b[0] - a[0]) * (d[2] - a[2]),
                    (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0])};
        // The side's normal points away from the box's middle; a stretch laid downwards
        // mirrors the corners, which turns the sides round.
        f32 out = 0, len = 0;
        for (int i = 0; i < 3; ++i) {
          out += n[i] * ((a[i] + c[i]) / 2 - centre[i]);
          len += n[i] * n[i];
        }
        len = std::sqrt(len);
        if (len == 0) continue;
        const bool flip = out < 0;
        const u32 first = u32(vertices.size());
        for (u32 j = 0; j < 4; ++j) {
          const auto& p = box.corners[side[flip ? 3 - j : j]];
          Vertex v{};
          for (int i = 0; i < 3; ++i) {
            v.p[i] = p[i];
            v.n[i] = (flip ? -n[i] : n[i]) / len;
          }
          v.uv[0] = kUv[j][0];
          v.uv[1] = kUv[j][1];
          v.influences = {{box.bone, 1.0f}};
          vertices.push_back(v);
        }
        part->corners.insert(part->corners.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
      }
    }
  }

  // Six faces of a box from the first corner to the second, each with its own four vertices
  // and the whole texture upright (world up on the sides, +y on the top and the bottom),
  // counter-clockwise seen from outside.
  void Box(size_t line, const std::vector<std::string>& w) {
    src.ExpectCount(line, w, skinned ? 8 : 7);
    Part& part = Current(line);
    std::vector<Influence> bone;
    if (skinned) bone = {{BoneOf(line, w[7]), 1.0f}};
    f32 centre[3], half[3];
    for (int i = 0; i < 3; ++i) {
      const f32 lo = src.Real(line, w, 1 + i) * kUnitsPerMetre, hi = src.Real(line, w, 4 + i) * kUnitsPerMetre;
      if (!(lo < hi)) src.Fail(line, "the first corner must be below the second on every axis");
      centre[i] = (lo + hi) / 2;
      half[i] = (hi - lo) / 2;
    }
    if (vertices.size() + 24 > kMaxVertices) src.Fail(line, "more than 65535 vertices");
    struct Side {
      f32 normal[3], up[3];
    };
    constexpr Side kSides[] = {{{-1, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {0, 0, 1}},
                               {{0, 1, 0}, {0, 0, 1}},  {{0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}};
    // Bottom left, bottom right, top right, top left as seen from outside.
    constexpr f32 kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const Side& f : kSides) {
      // Looking at the side from outside: right = forward x up, forward = -normal.
      const f32* n = f.normal;
      const f32* up = f.up;
      const f32 right[3] = {-(n[1] * up[2] - n[2] * up[1]), -(n[2] * up[0] - n[0] * up[2]),
                            -(n[0] * up[1] - n[1] * up[0])};
      const u32 first = u32(vertices.size());
      for (const auto& c : kCorners) {
        Vertex v{};
        for (int i = 0; i < 3; ++i) {
          v.p[i] = centre[i] + half[i] * (n[i] + right[i] * c[0] + up[i] * c[1]);
          v.n[i] = n[i];
        }
        v.uv[0] = v.lightUv[0] = (c[0] + 1) / 2;
        v.uv[1] = v.lightUv[1] = (1 - c[1]) / 2;
        v.influences = bone;
        vertices.push_back(v);
      }
      part.corners.insert(part.corners.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
  }

  // A tube of SIDES flat sides and its two caps along the axis from one point to the other,
  // each face with its own vertices, counter-clockwise seen from outside; four sides make a
  // square rod. The texture wraps once round the sides; each cap shows the whole image.
  void Tube(size_t line, const std::vector<std::string>& w) {
    src.ExpectCount(line, w, skinned ? 10 : 9);
    Part& part = Current(line);
    std::vector<Influence> bone;
    if (skinned) bone = {{BoneOf(line, w[9]), 1.0f}};
    f32 a[3], b[3], axis[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = src.Real(line, w, 1 + i) * kUnitsPerMetre;
      b[i] = src.Real(line, w, 4 + i) * kUnitsPerMetre;
      axis[i] = b[i] - a[i];
    }
    const f32 radius = src.Real(line, w, 7) * kUnitsPerMetre;
    const i64 sides = src.Integer(line, w, 8, 3, 32);
    const f32 length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (!(length > 0.0f)) src.Fail(line, "a tube's two ends must differ");
    if (!(radius > 0.0f)) src.Fail(line, "a tube's radius must be above 0");
    if (vertices.size() + size_t(sides) * 6 > kMaxVertices) src.Fail(line, "more than 65535 vertices");
    for (f32& c : axis) c /= length;
    // u and v span the cross-section, (u, v, axis) right-handed.
    const f32 ref[3] = {std::fabs(axis[2]) > 0.9f ? 1.0f : 0.0f, 0.0f, std::fabs(axis[2]) > 0.9f ? 0.0f : 1.0f};
    f32 u[3] = {axis[1] * ref[2] - axis[2] * ref[1], axis[2] * ref[0] - axis[0] * ref[2], axis[0] * ref[1] - axis[1] * ref[0]};
    const f32 ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (f32& c : u) c /= ul;
    const f32 v[3] = {axis[1] * u[2] - axis[2] * u[1], axis[2] * u[0] - axis[0] * u[2], axis[0] * u[1] - axis[1] * u[0]};
    const f32 step = 2.0f * f32(M_PI) / f32(sides);
    auto radial = [&](f32 angle, f32* out) {
      for (int i = 0; i < 3; ++i) out[i] = std::cos(angle) * u[i] + std::sin(angle) * v[i];
    };
    auto add = [&](const f32* at, const f32* offset, f32 scale, const f32* normal, f32 s, f32 t) {
      Vertex x{};
      for (int i = 0; i < 3; ++i) {
        x.p[i] = at[i] + offset[i] * scale;
        x.n[i] = normal[i];
      }
      x.uv[0] = x.lightUv[0] = s;
      x.uv[1] = x.lightUv[1] = t;
      x.influences = bone;
      vertices.push_back(x);
      return u32(vertices.size() - 1);
    };
    for (i64 k = 0; k < sides; ++k) {
      const f32 t0 = (f32(k) + 0.5f) * step, t1 = t0 + step;
      f32 r0[3], r1[3], n[3];
      radial(t0, r0);
      radial(t1, r1);
      radial(t0 + step / 2, n);
      const f32 s0 = f32(k) / f32(sides), s1 = f32(k + 1) / f32(sides);
      const u32 first = add(a, r0, radius, n, s0, 1.0f);
      add(a, r1, radius, n, s1, 1.0f);
      add(b, r1, radius, n, s1, 0.0f);
      add(b, r0, radius, n, s0, 0.0f);
      part.corners.insert(part.corners.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    for (int end = 0; end < 2; ++end) {
      const f32* at = end ? b : a;
      const f32 n[3] = {end ? axis[0] : -axis[0], end ? axis[1] : -axis[1], end ? axis[2] : -axis[2]};
      const u32 first = u32(vertices.size());
      for (i64 k = 0; k < sides; ++k) {
        f32 r[3];
        const f32 angle = (f32(k) + 0.5f) * step;
        radial(angle, r);
        add(at, r, radius, n, 0.5f + 0.5f * std::cos(angle), 0.5f - 0.5f * std::sin(angle));
      }
      // Seen from outside the far cap runs with the angle, the near one against it.
      for (i64 k = 1; k + 1 < sides; ++k) {
        const u32 p = first + u32(k), q = first + u32(k + 1);
        if (end) part.corners.insert(part.corners.end(), {first, p, q});
        else part.corners.insert(part.corners.end(), {first, q, p});
      }
    }
  }
};

void Extend(f32 (&lo)[3], f32 (&hi)[3], const f32* p) {
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(lo[i], p[i]);
    hi[i] = std::max(hi[i], p[i]);
  }
}

f32 Distance(const f32* a, const f32* b) {
  f32 s = 0;
  for (int i = 0; i < 3; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

// The sphere around a range of points: the middle of their box and the farthest point.
MeshCollisionSphere SphereOf(const std::vector<std::array<f32, 3>>& points) {
  f32 lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const auto& p : points) Extend(lo, hi, p.data());
  MeshCollisionSphere s;
  for (int i = 0; i < 3; ++i) s.centre[i] = (lo[i] + hi[i]) / 2;
  for (const auto& p : points) s.radius = std::max(s.radius, Distance(s.centre, p.data()));
  return s;
}

// One surface of the given material over every triangle, under a root whose children are
// leaves of up to kLeafTriangles consecutive triangles. The sets wind each triangle as the
// source does, so that its normal (b - a) x (c - a) points out: a trace meets the outside as
// the front. The render data winds them the other way (MeshSource_Read).
// The vertices of a skinned mesh stay in the frames of their bones, each with its bone.
MeshCollisionSet CollisionOf(const MeshRenderDesc& r, u16 material, bool skinned) {
  MeshCollisionSet s;
  for (const MeshVertex& v : r.vertices) {
    s.vertices.push_back({v.position[0], v.position[1], v.position[2]});
    if (skinned) s.vertexWords.push_back(v.bone);
  }
  for (const MeshPart& p : r.parts)
    for (size_t i = 0; i + 2 < p.indices.size(); i += 3)
      s.triangles.push_back({{u16(p.firstVertex + p.indices[i]), u16(p.firstVertex + p.indices[i + 2]),
                              u16(p.firstVertex + p.indices[i + 1])},
                             0});
  s.surfaces.push_back({-1, material});
  s.spheres.push_back(SphereOf(s.vertices));
  const size_t leaves = (s.triangles.size() + kLeafTriangles - 1) / kLeafTriangles;
  s.spheres[0].firstChild = leaves ? 1 : 0;
  for (size_t leaf = 0; leaf < leaves; ++leaf) {
    const size_t first = leaf * kLeafTriangles;
    const size_t count = std::min<size_t>(kLeafTriangles, s.triangles.size() - first);
    std::vector<std::array<f32, 3>> corners;
    for (size_t t = first; t < first + count; ++t)
      for (u16 v : s.triangles[t].vertex) corners.push_back(s.vertices[v]);
    MeshCollisionSphere n = SphereOf(corners);
    n.firstTriangle = u16(first);
    n.triangleCount = u16(count);
    n.nextSibling = leaf + 1 < leaves ? u16(leaf + 2) : 0;
    s.spheres.push_back(n);
  }
  return s;
}

// The source's time of last change, in UTC: a mesh rebuilt from a changed source is newer.
void StampOf(const fs::path& path, u32 (&stamp)[7]) {
  struct stat st {};
  std::tm tm{};
  if (stat(path.c_str(), &st) != 0 || !gmtime_r(&st.st_mtime, &tm)) throw ContentError(path, 0, "has no time stamp");
  const u32 values[7] = {u32(tm.tm_year + 1900), u32(tm.tm_mon + 1), u32(tm.tm_mday), u32(tm.tm_hour),
                         u32(tm.tm_min), u32(tm.tm_sec), 0};
  std::copy(std::begin(values), std::end(values), stamp);
}

}  // namespace

MeshSource MeshSource_Read(const fs::path& path) {
  const SourceFile src(path);
  Reader r(src);
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    const std::string& k = w[0];
    if (k == "format") r.Format(line, w);
    else if (k == "lightmap") r.LightMap(line, w);
    else if (k == "solid") r.Solid(line, w);
    else if (k == "part") r.NewPart(line, w);
    else if (k == "v") r.AddVertex(line, w);
    else if (k == "f") r.Face(line, w);
    else if (k == "box") r.Box(line, w);
    else if (k == "tube") r.Tube(line, w);
    else if (k == "skeleton") r.Skeleton(line, w);
    else if (k == "figure") r.Figure(line, w);
    else if (k == "magic") r.Magic(line, w);
    else if (k == "point") r.Point(line, w);
    else if (k == "portal") r.Portal(line, w);
    else src.Fail(line, "unknown line '" + k + "'");
  }

  if (r.skinned && !r.skeleton) src.FailFile("is skinned and names no skeleton");
  MeshSource out;
  MeshRenderDesc render;
  std::vector<std::array<f32, 3>> modelSpace;  // each render vertex's position at rest
  std::map<std::string, u16> slots;
  u32 triangles = 0;
  for (const Part& p : r.parts) {
    if (p.corners.empty()) src.Fail(p.line, "a part without faces");
    MeshPart part;
    if (!p.texture.empty()) {
      auto [slot, added] = slots.emplace(p.texture, u16(out.textures.size()));
      if (added) {
        out.textures.push_back(p.texture);
        out.textureLines.push_back(u32(p.line + 1));
      }
      part.textureSlot = slot->second;
    }
    part.lightMapSlot = p.lightMap;
    part.transparent = p.transparent;
    part.flags = p.flags;
    part.transparencyLevel = p.level;
    // The part's vertices follow each other in the file, in the order its faces first use them;
    // a vertex that two parts use is written for each.
    part.firstVertex = u16(render.vertices.size());
    std::map<u32, u16> local;
    for (u32 corner : p.corners) {
      auto [at, added] = local.emplace(corner, u16(local.size()));
      if (added) {
        if (render.vertices.size() >= kMaxVertices) src.Fail(p.line, "more than 65535 vertices with the parts' own copies");
        const Vertex& v = r.vertices[corner];
        if (r.skinned && render.vertices.size() >= kMaxBoneVertices)
          src.Fail(p.line, "more than 4000 vertices in a skinned mesh with the parts' own copies");
        MeshVertex mv;
        std::copy(v.p, v.p + 3, mv.position);
        std::copy(v.n, v.n + 3, mv.normal);
        std::copy(v.uv, v.uv + 2, mv.uv);
        std::copy(v.lightUv, v.lightUv + 2, mv.lightUv);
        modelSpace.push_back({v.p[0], v.p[1], v.p[2]});
        if (r.skinned) {
          // Each influence holds the vertex in its bone's frame: at rest a bone is unturned, so
          // that is the position less the bone's origin. The first is the vertex itself.
          for (size_t i = 0; i < v.influences.size(); ++i) {
            const Influence& in = v.influences[i];
            MeshVertex iv = mv;
            for (int c = 0; c < 3; ++c) iv.position[c] = v.p[c] - r.skeleton->rest[in.bone][c];
            iv.weight = in.weight;
            iv.bone = in.bone;
            iv.target = u16(render.vertices.size());
            if (i == 0) mv = iv;
            else render.extras.push_back(iv);
          }
          mv.target = 0;
        }
        render.vertices.push_back(mv);
        for (int i = 0; i < 3; ++i) part.centre[i] += v.p[i];
      }
      part.indices.push_back(at->second);
    }
    // The renderer culls the triangles that wind counter-clockwise on the screen, and its camera
    // does not mirror: it draws the side from which a triangle winds clockwise. The source's
    // faces wind counter-clockwise seen from outside, so each triangle is turned round.
    for (size_t i = 0; i + 2 < part.indices.size(); i += 3) std::swap(part.indices[i + 1], part.indices[i + 2]);
    part.vertexCount = u16(local.size());
    for (f32& c : part.centre) c /= f32(local.size());
    triangles += u32(p.corners.size() / 3);
    render.parts.push_back(std::move(part));
  }
  if (render.parts.empty()) src.FailFile("has no parts");
  render.lightMaps = r.lightMaps;

  MeshDesc& d = out.desc;
  d.format = r.lightMapped ? MeshFormat_LightMapped : r.skinned ? MeshFormat_Bone : MeshFormat_Rigid;
  StampOf(path, d.stamp);
  f32 lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const auto& p : modelSpace) Extend(lo, hi, p.data());
  for (int i = 0; i < 3; ++i) d.sphereCentre[i] = d.enclosingCentre[i] = (lo[i] + hi[i]) / 2;
  const f32 origin[3] = {};
  d.sphereRadius = d.modelRadius = 0;
  for (const auto& p : modelSpace) {
    d.sphereRadius = std::max(d.sphereRadius, Distance(d.sphereCentre, p.data()));
    d.modelRadius = std::max(d.modelRadius, Distance(origin, p.data()));
  }
  d.enclosingRadius = d.sphereRadius;
  d.complexity = i32(triangles);
  if (r.solid >= 0) {
    // Set 0 answers bullets and sight, set 1 the movement of humans: a prop or a wall is solid
    // to both.
    if (r.skinned && render.vertices.size() > kMeshBoneCollisionMaxVertices)
      src.FailFile("collides with more than 4095 vertices");
    const MeshCollisionSet set = CollisionOf(render, u16(r.solid), r.skinned);
    d.collision = {set, set};
  }
  d.render = std::move(render);
  d.attachments = std::move(r.points);
  d.points = std::move(r.modelPoints);
  d.portals = std::move(r.portals);
  return out;
}
