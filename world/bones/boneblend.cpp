/*
 * Runs the per-bone motion trees in two separate passes over the skeleton. The advance pass walks
 * each tree depth first, threads one running event count through the callbacks, drops branches
 * whose fade has ended and then collapses nodes left with one branch or none. The pose pass goes
 * from bone 0 down to the children, because a bone reads the rotation, position and flags its
 * ancestors have just stored. Rotation callbacks rely on the pose context, two file-wide pointers
 * set for the length of that pass. Node, source, fade and orientation records come from the bone
 * pools and go back to them.
 */
#include "world/bones/boneblend.h"

#include <cmath>

#include "core/error.h"

namespace {

// Both point at storage owned by whoever set the context, so they must be cleared before it goes
// away. BoneObj_EvaluatePose aims the quaternion at a local variable and resets both at its end.
const Mat3* g_contextMatrix = nullptr;
const Quat* g_contextQuat = nullptr;
bool g_cubic = true;

bool Used(const BlendBranch& b) { return b.kind != BlendBranch_Empty; }
constexpr BlendBranch kEmpty{BlendBranch_Empty, nullptr};

void FreeSource(BlendSource* s) {
  if (s->release) s->release(s->data);
  *s = BlendSource{};
  BoneObj_PoolFree(BonePool::Source, s);
}

// ---- advance ----

u32 AdvanceNode(BlendNode* node, Bone* bone, BoneAnimEvent* events, u32 count, u32 capacity);

// An empty branch is fatal here, so callers test with Used first. A source without an advance
// function hands the count back unchanged, which keeps the events gathered so far.
u32 AdvanceBranch(const BlendBranch& b, Bone* bone, BoneAnimEvent* events, u32 count, u32 capacity) {
  if (b.kind == BlendBranch_Source) {
    auto* s = static_cast<BlendSource*>(b.pointer);
    return s->advance ? s->advance(events, count, capacity, bone, s->data) : count;
  }
  if (b.kind == BlendBranch_Node) return AdvanceNode(static_cast<BlendNode*>(b.pointer), bone, events, count, capacity);
  Sys_Fatal("BlendBranch to illegal target");
}

u32 AdvanceNode(BlendNode* node, Bone* bone, BoneAnimEvent* events, u32 count, u32 capacity) {
  if (!node->step) {
    if (Used(node->branch[0])) count = AdvanceBranch(node->branch[0], bone, events, count, capacity);
    if (Used(node->branch[1])) count = AdvanceBranch(node->branch[1], bone, events, count, capacity);
    return count;
  }
  i32 outcome = node->step(node->control);
  // The outcome is already copied, so the control can go before the branches are touched. With
  // step cleared, no later tick can step a freed control.
  if (outcome != -1) BlendNode_ReleaseControl(node);
  switch (outcome) {
    case -1:
      bone->flags |= BoneFlag_Blending;
      if (Used(node->branch[0])) count = AdvanceBranch(node->branch[0], bone, events, count, capacity);
      if (Used(node->branch[1])) count = AdvanceBranch(node->branch[1], bone, events, count, capacity);
      break;
    case 0:
      BoneObj_DeleteBlendNodeBranch(node, 0);
      // The surviving branch still advances in this tick, so its motion does not stall when the
      // fade ends.
      if (Used(node->branch[1])) count = AdvanceBranch(node->branch[1], bone, events, count, capacity);
      break;
    case 1:
      BoneObj_DeleteBlendNodeBranch(node, 1);
      if (Used(node->branch[0])) count = AdvanceBranch(node->branch[0], bone, events, count, capacity);
      break;
    default:
      // Outcomes other than -1, 0 and 1 land here. The node itself stays allocated, since the
      // caller still points at it; simplification removes it afterwards.
      BoneObj_DeleteBlendNodeBranch(node, 0);
      BoneObj_DeleteBlendNodeBranch(node, 1);
      break;
  }
  return count;
}

// ---- simplification ----

void FreeNodeRecord(BlendNode* node) {
  // Unlike BlendNode_Delete, this leaves the branches alone, so their content must have been moved
  // out first or it would be lost.
  BlendNode_ReleaseControl(node);
  *node = BlendNode{};
  BoneObj_PoolFree(BonePool::Node, node);
}

// Simplifies the subtree of `node` and returns what now stands in its place: the node, its
// replacement, or an empty branch when nothing is left. A root whose only branch is a source
// stays; elsewhere a node with one branch gives way to it.
BlendBranch Simplify(BlendNode* node, bool root) {
  for (;;) {
    BlendBranch* b = node->branch;
    if (Used(b[0]) && Used(b[1])) {
      for (int i = 0; i < 2; ++i) {
        if (b[i].kind != BlendBranch_Node) continue;
        auto* child = static_cast<BlendNode*>(b[i].pointer);
        BlendBranch r = Simplify(child, false);
        if (r.kind == BlendBranch_Node) static_cast<BlendNode*>(r.pointer)->parent = node;
        // With one side gone there is nothing left to weigh, so the control is dropped and cannot
        // act on the branch that remains.
        if (r.kind == BlendBranch_Empty) BlendNode_ReleaseControl(node);
        b[i] = r;
      }
      if (Used(b[0]) && Used(b[1])) return {BlendBranch_Node, node};
      continue;
    }
    if (Used(b[0])) {
      // The bone's blendTree points at a node, not at a branch, so a root has to stay as the
      // holder of a lone source.
      if (root && b[0].kind == BlendBranch_Source) return {BlendBranch_Node, node};
      // The branch and parent link are copied out before the record is wiped. The child then takes
      // the node's place and is simplified under the same root flag, so a chain of root, node and
      // source shrinks to one node holding the source.
      BlendBranch only = b[0];
      BlendNode* parent = node->parent;
      b[0] = kEmpty;
      FreeNodeRecord(node);
      if (only.kind != BlendBranch_Node) return only;
      auto* child = static_cast<BlendNode*>(only.pointer);
      child->parent = parent;
      node = child;
      continue;
    }
    if (Used(b[1])) {
      b[0] = b[1];
      b[1] = kEmpty;
      continue;
    }
    FreeNodeRecord(node);
    return kEmpty;
  }
}

// ---- rotation ----

i32 NodeRotation(BlendNode* node, Bone* bone, Quat* out);

i32 BranchRotation(const BlendBranch& b, Bone* bone, Quat* out) {
  if (b.kind == BlendBranch_Source) {
    auto* s = static_cast<BlendSource*>(b.pointer);
    return s->rotation ? s->rotation(out, bone, s->data) : BlendRotation_None;
  }
  if (b.kind == BlendBranch_Node) return NodeRotation(static_cast<BlendNode*>(b.pointer), bone, out);
  return BlendRotation_None;
}

const Quat& ParentWorld(const Bone* bone) { return bone->parent ? bone->parent->worldRotation : *g_contextQuat; }

i32 NodeRotation(BlendNode* node, Bone* bone, Quat* out) {
  Quat a, b;
  i32 ca = BranchRotation(node->branch[0], bone, &a);
  i32 cb = BranchRotation(node->branch[1], bone, &b);
  f32 w = node->weight ? node->weight(node->control) : 0.0f;
  i32 code;
  if (ca == BlendRotation_None) {
    if (cb == BlendRotation_None) return BlendRotation_None;
    *out = b;
    code = cb;
  } else if (cb == BlendRotation_None) {
    *out = a;
    code = ca;
  } else if (ca == BlendRotation_Absolute && cb == BlendRotation_Absolute) {
    BoneObj_WeightedSlerp(out, &a, &b, w);
    code = BlendRotation_Absolute;
  } else if (ca == BlendRotation_Absolute) {
    // An absolute and a relative rotation are not interpolated: the relative one is applied on top
    // of the absolute one and the weight plays no part.
    Quat_Compose(*out, a, b);
    code = BlendRotation_Absolute;
  } else if (cb == BlendRotation_Absolute) {
    Quat_Compose(*out, b, a);
    code = BlendRotation_Absolute;
  } else {
    BoneObj_WeightedSlerp(out, &a, &b, w);
    code = BlendRotation_Relative;
  }
  if (code == BlendRotation_Absolute) {
    Quat inverse;
    // Local = conjugate(parent) x world. A node therefore hands up Relative or None, and Absolute
    // can enter a mix directly from a source but not from a nested node.
    Quat_Conjugate(inverse, ParentWorld(bone));
    Quat_Compose(*out, inverse, *out);
    code = BlendRotation_Relative;
  }
  return code;
}

void MatrixOf(Bone* bone) {
  Quat_ToMat3(bone->worldMatrix, bone->worldRotation);
  bone->worldMatrix.counter = bone->worldRotation.counter;
}

// Poses one bone, then its children from the finished world values. m and p are the parent's
// rotation as matrix and quaternion; inherited is the tree to fall back on when the bone has none
// or its own gives no rotation.
void EvaluateBone(Bone* bone, const Mat3& m, const Quat& p, const Vec3f& position, BlendNode* inherited) {
  // Cleared before the callbacks run, because the OwnAnim tests below and in InheritedRotation
  // must not see the previous pass's answer.
  bone->flags &= ~(BoneFlag_OwnAnim | BoneFlag_Oriented);
  BlendNode* tree = bone->blendTree ? bone->blendTree : inherited;
  bone->position = Mat3_Transform(m, bone->offset) + position;
  Quat r;
  i32 code = tree ? NodeRotation(tree, bone, &r) : BlendRotation_None;
  if (code == BlendRotation_None && inherited && inherited != tree) {
    // The fallback runs another bone's tree, so flags its callbacks raise here are undone.
    // Otherwise this bone's own tree, which gave nothing, could be passed on to the children.
    u32 flags = bone->flags;
    code = NodeRotation(inherited, bone, &r);
    bone->flags = flags;
  }
  // Nothing yields a rotation: the bone keeps its rest orientation relative to its parent.
  if (code == BlendRotation_None) Quat_Identity(r);
  bone->localRotation = r;
  Quat_Compose(bone->worldRotation, p, r);
  MatrixOf(bone);
  // The bone's own tree goes down to the children if this evaluation marked it OwnAnim. A tree
  // holding just an orientation source does not, and leaves the ancestors' tree in force.
  BlendNode* passOn = (bone->flags & BoneFlag_OwnAnim) && bone->blendTree ? bone->blendTree : inherited;
  for (Bone* c = bone->firstChild; c; c = c->nextSibling)
    EvaluateBone(c, bone->worldMatrix, bone->worldRotation, bone->position, passOn);
}

// ---- translation ----

bool NodeTranslation(const BlendNode* node, f32* position, f32* delta);

bool BranchTranslation(const BlendBranch& b, f32* position, f32* delta) {
  if (b.kind == BlendBranch_Source) {
    auto* s = static_cast<BlendSource*>(b.pointer);
    return s->translation && s->translation(position, delta, s->data);
  }
  if (b.kind == BlendBranch_Node) return NodeTranslation(static_cast<const BlendNode*>(b.pointer), position, delta);
  return false;
}

bool NodeTranslation(const BlendNode* node, f32* position, f32* delta) {
  f32 pa[3] = {}, da[3] = {}, pb[3] = {}, db[3] = {};
  bool a = BranchTranslation(node->branch[0], pa, da);
  bool b = BranchTranslation(node->branch[1], pb, db);
  if (!a && !b) return false;
  f32 w = node->weight ? node->weight(node->control) : 0.0f;
  for (int i = 0; i < 3; ++i) {
    // w is the share of branch 0: pa 4, pb 0 and w 0.25 give 1. If one branch has no translation,
    // the other passes through at full strength.
    if (a && b) {
      position[i] = pb[i] + (pa[i] - pb[i]) * w;
      delta[i] = db[i] + (da[i] - db[i]) * w;
    } else {
      position[i] = a ? pa[i] : pb[i];
      delta[i] = a ? da[i] : db[i];
    }
  }
  return true;
}

// ---- sources ----

f32 Length4(const Quat& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

void ReleaseOrientation(void* data) { BoneObj_PoolFree(BonePool::Orientation, data); }

i32 InheritedRotation(Quat* out, Bone* bone, void* data) {
  // The search starts above the bone given at creation, not above the bone being posed. Starting
  // from a posed descendant could find the very tree that holds this source and recurse without
  // end.
  for (Bone* a = static_cast<Bone*>(data)->parent; a; a = a->parent)
    if (a->flags & BoneFlag_OwnAnim) return a->blendTree ? NodeRotation(a->blendTree, bone, out) : BlendRotation_None;
  return BlendRotation_None;
}

}  // namespace

void BoneObj_SetCubicInterpolation(bool on) { g_cubic = on; }
bool BoneObj_GetCubicInterpolation() { return g_cubic; }

void BoneObj_SetPoseContext(const Mat3* m, const Quat* q) {
  g_contextMatrix = m;
  g_contextQuat = q;
}

void BoneObj_GetPoseContext(const Mat3** m, const Quat** q) {
  if (m) *m = g_contextMatrix;
  if (q) *q = g_contextQuat;
}

// ---- records ----

BlendNode* BlendNode_Alloc() {
  auto* n = static_cast<BlendNode*>(BoneObj_PoolAlloc(BonePool::Node));
  *n = BlendNode{};
  // A zeroed branch has kind 0, which means BlendBranch_Node with a null pointer, so both must be
  // marked empty explicitly.
  n->branch[0] = n->branch[1] = kEmpty;
  return n;
}

// The node takes over both branches, and the control when release is given. Nested nodes get their
// parent link here; sources carry no link back.
BlendNode* BlendNode_Create(BlendBranch branch0, BlendBranch branch1, BlendWeightFn weight, BlendReleaseFn release,
                            BlendStepFn step, void* control) {
  BlendNode* n = BlendNode_Alloc();
  n->branch[0] = branch0;
  n->branch[1] = branch1;
  for (const BlendBranch& b : n->branch)
    if (b.kind == BlendBranch_Node) static_cast<BlendNode*>(b.pointer)->parent = n;
  n->weight = weight;
  n->release = release;
  n->step = step;
  n->control = control;
  return n;
}

BlendSource* BlendSource_Alloc() {
  auto* s = static_cast<BlendSource*>(BoneObj_PoolAlloc(BonePool::Source));
  *s = BlendSource{};
  return s;
}

void BlendNode_ReleaseControl(BlendNode* node) {
  // A second call does nothing, because the fields are cleared by the first. A control without a
  // release function is simply forgotten.
  if (node->release && node->control) node->release(node->control);
  node->weight = nullptr;
  node->release = nullptr;
  node->step = nullptr;
  node->control = nullptr;
}

// Recurses through BoneObj_DeleteBlendNodeBranch, freeing children before the node. The pointer
// that led here is left to the caller: the branch version empties its slot, and BoneObj_DeleteTree
// nulls the bone's.
void BlendNode_Delete(BlendNode* node) {
  BlendNode_ReleaseControl(node);
  BoneObj_DeleteBlendNodeBranch(node, 0);
  BoneObj_DeleteBlendNodeBranch(node, 1);
  *node = BlendNode{};
  BoneObj_PoolFree(BonePool::Node, node);
}

void BoneObj_DeleteBlendNodeBranch(BlendNode* node, u32 branch) {
  BlendBranch& b = node->branch[branch & 1];
  switch (b.kind) {
    case BlendBranch_Node:
      BlendNode_Delete(static_cast<BlendNode*>(b.pointer));
      break;
    case BlendBranch_Source:
      FreeSource(static_cast<BlendSource*>(b.pointer));
      break;
    case BlendBranch_Empty:
      break;
    default:
      Sys_Fatal("BoneObj_DeleteBlendNodeBranch: Illegal child type");
  }
  b = kEmpty;
}

void BoneObj_SimplifyTree(Bone* bone) {
  if (!bone->blendTree) return;
  BlendBranch r = Simplify(bone->blendTree, true);
  if (r.kind == BlendBranch_Node) {
    bone->blendTree = static_cast<BlendNode*>(r.pointer);
    bone->blendTree->parent = nullptr;
    return;
  }
  // A root never gives way to a lone source, so what is left here is nothing.
  bone->blendTree = nullptr;
  bone->flags &= ~BoneFlag_TreeMask;
}

void BoneObj_DeleteTree(Bone* bone) {
  if (bone->blendTree) BlendNode_Delete(bone->blendTree);
  bone->blendTree = nullptr;
  bone->flags &= ~BoneFlag_TreeMask;
}

// ---- fades ----

BlendFade* BlendFade_Create(f32 durationTicks, u32 outcome) {
  auto* f = static_cast<BlendFade*>(BoneObj_PoolAlloc(BonePool::Fade));
  *f = BlendFade{0.0f, durationTicks, 1.0f, outcome};
  return f;
}

f32 BlendFade_Weight(void* control) { return static_cast<BlendFade*>(control)->weight; }

i32 BlendFade_Step(void* control) {
  auto* f = static_cast<BlendFade*>(control);
  // With duration 4 the weights run 0.75, 0.5, 0.25, and the fourth step sets 0 and returns the
  // outcome. A duration of 1 or less ends on the first step, so zero is not divided by.
  f->elapsed += 1.0f;
  if (f->elapsed < f->duration) {
    f->weight = 1.0f - f->elapsed / f->duration;
    return -1;
  }
  f->weight = 0.0f;
  return (i32)f->outcome;
}

void BlendFade_Release(void* control) { BoneObj_PoolFree(BonePool::Fade, control); }

// ---- sources ----

BlendSource* OrientationSource_Create(u32 bone, u32 type, const Quat* q) {
  auto* o = static_cast<BoneOrientation*>(BoneObj_PoolAlloc(BonePool::Orientation));
  *o = BoneOrientation{bone, type, *q};
  BlendSource* s = BlendSource_Alloc();
  s->rotation = BoneObj_GetOrientationCB;
  s->release = ReleaseOrientation;
  s->data = o;
  return s;
}

i32 BoneObj_GetOrientationCB(Quat* out, Bone* bone, void* data) {
  const auto* o = static_cast<const BoneOrientation*>(data);
  // Descendants may be posed with this tree as their inherited one, so the orientation answers for
  // its own bone alone.
  if (bone->index != o->bone) return BlendRotation_None;
  bone->flags |= BoneFlag_Oriented;
  const Quat& q = o->q;
  // The pose context must be set, whatever the type.
  const Quat& owner = *g_contextQuat;
  const Quat* parent = bone->parent ? &bone->parent->worldRotation : nullptr;
  Quat c;
  // The returned code decides how the result mixes. Alone in a tree, types 0 and 3 both give world
  // rotation q; beside a relative rotation, type 0 is interpolated with it while type 3 has it
  // composed on top.
  switch (o->type) {
    case 0:
      Quat_Conjugate(c, parent ? *parent : owner);
      Quat_Compose(*out, c, q);
      return BlendRotation_Relative;
    case 1:
      *out = q;
      return BlendRotation_Relative;
    case 2:
      if (!parent) {
        *out = q;
      } else {
        Quat_Conjugate(c, *parent);
        Quat_Compose(*out, c, q);
      }
      return BlendRotation_Relative;
    case 3:
      *out = q;
      return BlendRotation_Absolute;
    case 4:
      if (parent) {
        Quat_Compose(*out, *parent, q);
      } else {
        Quat_Conjugate(c, owner);
        Quat_Compose(*out, c, q);
      }
      return BlendRotation_Absolute;
    case 5:
      Quat_Compose(*out, owner, q);
      return BlendRotation_Absolute;
    default:
      Sys_Fatal("BoneObj_GetOrientationCB: Illegal orientation type");
  }
}

BlendSource* InheritedSource_Create(Bone* bone) {
  BlendSource* s = BlendSource_Alloc();
  s->rotation = InheritedRotation;
  s->data = bone;
  return s;
}

void BoneObj_WeightedSlerp(Quat* out, const Quat* a, const Quat* b, f32 w) {
  if (w < 0.001f) {
    *out = *b;
    return;
  }
  if (w >= 0.999f) {
    *out = *a;
    return;
  }
  f32 u = 1.0f - w;
  Quat B = *b;
  f32 d = Quat_Dot(*a, B);
  // q and -q are the same rotation, so b is negated to take the shorter arc. A tiny negative dot
  // product is treated as 0 instead.
  if (d < -1e-8f) {
    B = {-B.x, -B.y, -B.z, -B.w, B.counter};
    d = -d;
  } else if (d < 0.0f) {
    d = 0.0f;
  }
  f32 theta = Math_ACos(d);
  // Counts operations since the last normalisation: inputs at 3 and 5 give 9. Past
  // kMathCounterLimit the result is scaled to unit length and the count restarts at 0.
  u32 counter = a->counter + b->counter + 1;
  if (theta == 0.0f) {
    *out = *a;
    out->counter = counter;
    return;
  }
  f32 ka, kb;
  // Small angles use linear weights, avoiding division by a tiny sine. Otherwise, at theta 60
  // degrees and w 0.25, ka is sin 15 / sin 60, about 0.30, and kb is sin 45 / sin 60, about 0.82.
  if (theta < 0.01f) {
    ka = 1.0f - u;
    kb = u;
  } else {
    f32 s = std::sin(theta);
    ka = std::sin((1.0f - u) * theta) / s;
    kb = std::sin(u * theta) / s;
  }
  *out = {ka * a->x + kb * B.x, ka * a->y + kb * B.y, ka * a->z + kb * B.z, ka * a->w + kb * B.w, counter};
  if (out->counter > kMathCounterLimit) {
    f32 len = Length4(*out);
    if (len > 0.0f) *out = {out->x / len, out->y / len, out->z / len, out->w / len, 0};
  }
}

// ---- per tick ----

u32 BoneObj_UpdateBlends(BoneAnimEvent* events, BoneObj* obj, u32 capacity) {
  if (!obj || !obj->bones) return 0;
  // Without a buffer the trees must still advance, so just the room for events becomes zero.
  if (!events) capacity = 0;
  u32 count = 0;
  for (u32 i = 0; i < obj->boneCount; ++i) {
    Bone* bone = &obj->bones[i];
    if (!bone->blendTree) continue;
    bone->flags &= ~BoneFlag_Blending;
    count = AdvanceNode(bone->blendTree, bone, events, count, capacity);
    // Has to follow the advance, which leaves empty branches and finished nodes in place.
    BoneObj_SimplifyTree(bone);
  }
  return count;
}

void BoneObj_EvaluatePose(const Mat3* ownerRotation, BoneObj* obj) {
  if (!obj || !obj->bones || obj->boneCount == 0) return;
  Quat owner;
  Quat_FromMat3(owner, *ownerRotation);
  BoneObj_SetPoseContext(ownerRotation, &owner);
  // The start position is zero, so bone positions come out relative to the owner, along world
  // axes.
  EvaluateBone(&obj->bones[0], *ownerRotation, owner, Vec3f{0.0f, 0.0f, 0.0f}, nullptr);
  // The blended turn of bone 0 remains in its world rotation; its local rotation reads as identity
  // from here on.
  Quat_Identity(obj->bones[0].localRotation);
  BoneObj_SetPoseContext(nullptr, nullptr);
}

void BoneObj_GetRootMotion(f32* position, f32* delta, const BoneObj* obj) {
  f32 p[3] = {}, d[3] = {};
  if (obj && obj->bones && obj->boneCount && obj->bones[0].blendTree) {
    if (!NodeTranslation(obj->bones[0].blendTree, p, d)) p[0] = p[1] = p[2] = d[0] = d[1] = d[2] = 0.0f;
  }
  for (int i = 0; i < 3; ++i) {
    if (position) position[i] = p[i];
    if (delta) delta[i] = d[i];
  }
}

void BoneObj_RotateSubtree(Bone* bone, const Quat* q, i32 depth, i32 rotateDepth, i32 positionDepth) {
  if (depth < rotateDepth) {
    Quat_Compose(bone->worldRotation, *q, bone->worldRotation);
    if (bone->parent) {
      // Parents are turned before children, so for a child that is also turned q cancels out:
      // conjugate(q x P) x (q x W) = conjugate(P) x W, its old local rotation.
      Quat inverse;
      Quat_Conjugate(inverse, bone->parent->worldRotation);
      Quat_Compose(bone->localRotation, inverse, bone->worldRotation);
    }
    MatrixOf(bone);
  }
  if (depth < positionDepth) {
    if (bone->parent) bone->position = Mat3_Transform(bone->parent->worldMatrix, bone->offset) + bone->parent->position;
    // positionDepth alone bounds the descent. From depth 0 with rotateDepth 3 and positionDepth 2,
    // depths 0 and 1 are visited and nothing at depth 2 is turned.
    if (depth < positionDepth - 1)
      for (Bone* c = bone->firstChild; c; c = c->nextSibling)
        BoneObj_RotateSubtree(c, q, depth + 1, rotateDepth, positionDepth);
  }
}
