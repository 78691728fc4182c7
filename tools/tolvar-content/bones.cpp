// Skeleton and animation sources: a skeleton names its bones, their offsets and the animations
// made for it; each animation is keyframes per bone. Both become one bone animation file.
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "tools/tolvar-content/content.h"

namespace {

// Turns line-based skeleton and animation text into one binary file, scaling metres by 4096 and
// seconds by 4800. The skeleton is read first, giving the bones and a list of animations; each of
// those is then either generated or read from its own source, and the result is written once all
// have succeeded. Animation sources need the finished skeleton, because their turn lines look
// bones up by name. The code after each check counts on Fail not returning.
constexpr f32 kUnitsPerMetre = 4096.0f;
constexpr f32 kTicksPerSecond = 4800.0f;  // animation time
constexpr u32 kMaxHierarchyType = 63;
constexpr u32 kMaxBones = 256;
constexpr u32 kMaxAnimIndex = 1023;
constexpr u32 kLoopFlag = 0x80000000u;
constexpr f32 kPi = 3.14159265f;

// A time in seconds within [0, length] as animation time.
f32 TimeOf(const SourceFile& src, size_t line, const std::vector<std::string>& w, size_t word, f32 length) {
  const f32 t = src.Real(line, w, word);
  // Written as a negated range test so that NaN is refused as well. With a length of 2, a time of
  // 1.5 passes and becomes 7200.
  if (!(t >= 0 && t <= length)) src.Fail(line, "a time from 0 to the length");
  return t * kTicksPerSecond;
}

}  // namespace

// Hermite tangents per unit of animation time from the neighbouring keys (one-sided at the
// ends): the out tangent is the velocity, the in tangent its negation.
void AnimSource_SetTangents(std::vector<BoneFileTransKey>& keys) {
  // A single key has no neighbour to take a velocity from, so its tangents stay as they were.
  if (keys.size() < 2) return;
  for (size_t i = 0; i < keys.size(); ++i) {
    // An inner key spans both neighbours, an end key only one. For keys at times 0, 4800 and 9600
    // with x 0, 4096 and 0, the first velocity is 4096 / 4800, about 0.853, and the middle one is
    // (0 - 0) / 9600 = 0.
    const BoneFileTransKey& a = keys[i == 0 ? 0 : i - 1];
    const BoneFileTransKey& b = keys[i + 1 == keys.size() ? i : i + 1];
    const f32 dt = b.time - a.time;
    for (int c = 0; c < 3; ++c) {
      // Keys that share a time get a zero tangent instead of a division by zero.
      const f32 v = dt > 0 ? (b.position[c] - a.position[c]) / dt : 0.0f;
      keys[i].outTangent[c] = v;
      keys[i].inTangent[c] = -v;
    }
  }
}

SkeletonSource SkeletonSource_Read(const fs::path& path) {
  const SourceFile src(path);
  SkeletonSource s;
  s.path = path;
  std::map<std::string, u32> byName;
  // Shared by 'motion' and 'anim' lines, so an index is unique across both kinds.
  std::set<u32> indices;
  bool typed = false;
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    if (w[0] == "type") {
      src.ExpectCount(line, w, 2);
      if (typed || !s.names.empty()) src.Fail(line, "'type' comes first, once");
      typed = true;
      s.file.type = u32(src.Integer(line, w, 1, 0, kMaxHierarchyType));
    } else if (w[0] == "figure") {
      if (w.size() != 3 && w.size() != 4) src.Fail(line, "'figure' wants a build, a height and what it carries");
      if (!typed) src.Fail(line, "'type' comes first");
      // Refused once bones exist, so a figure can't be mixed with bones given line by line before
      // it.
      if (!s.names.empty()) src.Fail(line, "'figure' makes all the bones: it follows 'type', once");
      const f32 height = src.Real(line, w, 2);
      if (!(height >= 0.5f && height <= 2.5f)) src.Fail(line, "a height from 0.5 to 2.5 metres");
      if (!Figure_MakeSkeleton(s, w[1], height)) src.Fail(line, "build '" + w[1] + "' is not male or female");
      s.carry = w.size() == 4 ? w[3] : "rifle";
      if (!Figure_IsCarry(s.carry)) src.Fail(line, "'" + s.carry + "' is not rifle, pistol, launcher or empty");
    } else if (w[0] == "motion") {
      if (w.size() < 3) src.Fail(line, "'motion' wants an index and a motion");
      if (s.build.empty()) src.Fail(line, "motions are made for a 'figure'");
      const u32 index = u32(src.Integer(line, w, 1, 0, kMaxAnimIndex));
      if (!indices.insert(index).second) src.Fail(line, "animation index " + w[1] + " is given twice");
      // Words after the motion's name are passed on as its arguments; there may be none. The loop
      // counts lines from 0, the stored number from 1.
      SkeletonSource::Anim a{index, w[2], u32(line + 1), {w.begin() + 3, w.end()}, true};
      s.anims.push_back(std::move(a));
    } else if (w[0] == "bone") {
      src.ExpectCount(line, w, 6);
      if (!typed) src.Fail(line, "'type' comes first");
      if (!s.build.empty()) src.Fail(line, "a figure's bones are made by its 'figure' line");
      if (!Content_IsName(w[1], 31)) src.Fail(line, "'" + w[1] + "' is not a bone name");
      if (byName.count(w[1])) src.Fail(line, "bone '" + w[1] + "' is given twice");
      if (s.names.size() >= kMaxBones) src.Fail(line, "more than 256 bones");
      std::array<f32, 3> offset;
      // The offset is in words 3 to 5, after the name and the parent. An offset of 0.25 becomes
      // 1024.
      for (int i = 0; i < 3; ++i) offset[i] = src.Real(line, w, 2 + i + 1) * kUnitsPerMetre;
      // Bone 0 is the root that the pose starts at; every other bone hangs below an earlier one.
      i32 parent = -1;
      // Rest is the bone's place relative to the skeleton's origin: its own offset plus its
      // parent's rest, with no rotation. A root at y 4096 and a child offset of y 1024 give the
      // child a rest y of 5120.
      std::array<f32, 3> rest = offset;
      if (w[2] == "-") {
        if (!s.names.empty()) src.Fail(line, "only the first bone has no parent");
      } else {
        // Looking only among earlier bones keeps each parent's index below its child's, which
        // rules out cycles and means the parent's rest is already known.
        auto found = byName.find(w[2]);
        if (found == byName.end()) src.Fail(line, "parent '" + w[2] + "' is not an earlier bone");
        if (s.names.empty()) src.Fail(line, "the first bone is the root: its parent is '-'");
        parent = i32(found->second);
        for (int i = 0; i < 3; ++i) rest[i] += s.rest[found->second][i];
      }
      // The size before the push is the new bone's index, so this must come before names grows.
      // Names, parents, offsets and rest are then extended together, since one index serves all
      // four.
      byName.emplace(w[1], u32(s.names.size()));
      s.names.push_back(w[1]);
      s.file.parents.push_back(parent);
      s.file.offsets.push_back(offset);
      s.rest.push_back(rest);
    } else if (w[0] == "anim") {
      src.ExpectCount(line, w, 3);
      const u32 index = u32(src.Integer(line, w, 1, 0, kMaxAnimIndex));
      if (!indices.insert(index).second) src.Fail(line, "animation index " + w[1] + " is given twice");
      if (!Content_IsName(w[2], 63)) src.Fail(line, "'" + w[2] + "' is not an animation name");
      s.anims.push_back({index, w[2], u32(line + 1), {}, false});
    } else {
      src.Fail(line, "unknown line '" + w[0] + "'");
    }
  }
  if (s.names.empty()) src.FailFile("has no bones");
  return s;
}

i32 SkeletonSource_Bone(const SkeletonSource& s, const std::string& name) {
  // Compares exact names in order; callers must check for -1 before using the result as an index.
  for (size_t i = 0; i < s.names.size(); ++i)
    if (s.names[i] == name) return i32(i);
  return -1;
}

BoneFileAnim AnimSource_Read(const fs::path& path, const SkeletonSource& skeleton, u32 index) {
  const SourceFile src(path);
  BoneFileAnim a;
  a.index = index;
  // One track per bone, in skeleton order, so a bone's index also selects its track.
  a.rotations.resize(skeleton.names.size());
  // Negative means no length has been read. A given length must be above 0, so the sign alone
  // tells the two apart.
  f32 length = -1;
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    if (w[0] == "length") {
      src.ExpectCount(line, w, 2);
      if (length >= 0) src.Fail(line, "'length' is given twice");
      length = src.Real(line, w, 1);
      if (!(length > 0 && length <= 3600)) src.Fail(line, "a length above 0 seconds, at most an hour");
      a.length = length * kTicksPerSecond;
      continue;
    }
    // Every other line needs the length first, because times are checked against it.
    if (length < 0) src.Fail(line, "'length' comes first");
    if (w[0] == "loop") {
      src.ExpectCount(line, w, 1);
      a.flags |= kLoopFlag;
    } else if (w[0] == "move") {
      src.ExpectCount(line, w, 5);
      const f32 t = TimeOf(src, line, w, 1, length);
      // Strictly increasing, so two keys can't share a time and the tangents get a positive time
      // step.
      if (!a.translation.empty() && !(t > a.translation.back().time)) src.Fail(line, "keys in increasing time");
      a.translation.push_back(BoneFile_TransKey(src.Real(line, w, 2) * kUnitsPerMetre,
                                                src.Real(line, w, 3) * kUnitsPerMetre,
                                                src.Real(line, w, 4) * kUnitsPerMetre, t));
    } else if (w[0] == "turn") {
      src.ExpectCount(line, w, 7);
      const i32 bone = SkeletonSource_Bone(skeleton, w[1]);
      if (bone < 0) src.Fail(line, "'" + w[1] + "' is no bone of " + skeleton.path.filename().string());
      const f32 t = TimeOf(src, line, w, 2, length);
      std::vector<BoneFileRotKey>& track = a.rotations[size_t(bone)];
      if (!track.empty() && !(t > track.back().time)) src.Fail(line, "keys of a bone in increasing time");
      f32 axis[3], norm = 0;
      for (int i = 0; i < 3; ++i) {
        axis[i] = src.Real(line, w, 3 + i);
        norm += axis[i] * axis[i];
      }
      const f32 degrees = src.Real(line, w, 6);
      // At this point norm is still the squared length. A zero axis is accepted only with a zero
      // angle, and replacing it avoids dividing by zero below.
      if (norm == 0.0f) {
        if (degrees != 0.0f) src.Fail(line, "a turn about an axis of length 0");
        axis[0] = 1, norm = 1;  // no turn: any axis will do
      }
      norm = std::sqrt(norm);
      // The axis may have any other length. For axis 0 0 2 and 90 degrees, the squared length 4
      // gives a norm of 2, a unit axis of 0 0 1 and an angle of about 1.5708 radians.
      track.push_back(BoneFile_AxisKey(axis[0] / norm, axis[1] / norm, axis[2] / norm, degrees * kPi / 180.0f, t));
    } else if (w[0] == "event") {
      src.ExpectCount(line, w, 6);
      BoneFileEvent e;
      e.id = u32(src.Integer(line, w, 1, 0, 0xFFFFFFFF));
      e.time = TimeOf(src, line, w, 2, length);
      // Unlike keys, several events may share one time; only going backwards is refused.
      if (!a.events.empty() && e.time < a.events.back().time) src.Fail(line, "events in time order");
      for (int i = 0; i < 3; ++i) {
        const f32 v = src.Real(line, w, 3 + i) * kUnitsPerMetre;
        // Stores the float's bit pattern rather than a converted number: 1 metre is 4096.0, stored
        // as 0x45800000.
        std::memcpy(&e.data[i], &v, 4);
      }
      a.events.push_back(e);
    } else {
      src.Fail(line, "unknown line '" + w[0] + "'");
    }
  }
  if (length < 0) src.FailFile("has no length");
  // A bone without keys holds its rest orientation.
  for (std::vector<BoneFileRotKey>& track : a.rotations)
    if (track.empty()) track.push_back(BoneFile_RotKey(0, 0, 0, 1, 0));
  // Done after all lines are read, because a key's tangent depends on the key that follows it.
  AnimSource_SetTangents(a.translation);
  return a;
}

fs::path SkeletonSource_Build(const fs::path& path, const fs::path& outFolder) {
  SkeletonSource s = SkeletonSource_Read(path);
  for (const SkeletonSource::Anim& anim : s.anims) {
    if (anim.generated) {
      s.file.anims.push_back(Figure_MakeMotion(s, anim));
      continue;
    }
    // Animation sources are looked up in the skeleton's own folder, by the name on the 'anim'
    // line.
    const fs::path animPath = path.parent_path() / (anim.name + ".anim");
    if (!fs::is_regular_file(animPath)) throw ContentError(path, anim.line, "no animation source " + animPath.string());
    s.file.anims.push_back(AnimSource_Read(animPath, s, anim.index));
  }
  const fs::path out = outFolder / (path.stem().string() + ".iff");
  // Reached only after every animation has been read or made, so a bad source stops the build
  // before any output is touched.
  fs::create_directories(outFolder);
  if (!Bytes_WriteFile(out.string(), BoneFileWriter_Build(s.file))) throw ContentError(out, 0, "cannot be written");
  return out;
}
