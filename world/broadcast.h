// Broadcasts: one event with one parameter block to every object of one tree that may be
// concerned by an axis box, a batch of segments or a point. They only preselect; the handler
// decides what the region means for it and answers in the parameter block.
//
// An object is called when its type has a handler for the event, its class flags share a bit
// with the class mask, and (unless its node's cell lies wholly inside the box) its sphere box
// overlaps the region. Box and segment broadcasts visit children before their parent, children
// in ascending octant order; point broadcasts visit the nodes on the point's path from the
// largest to the smallest. Objects of a node come most recently filed first.
#pragma once
#include "world/dyncubetree.h"

constexpr i32 kDynCubeMaxSegments = 128;

void DynCubeTree_BroadcastBox(World* world, u8 event, void* param, const Vec3d* min, const Vec3d* max,
                              u32 classMask, i32 tree);
// A batch of at most 128 segments; a zero-length segment counts as a point.
void DynCubeTree_BroadcastSegment(World* world, u8 event, void* param, const Vec3d* starts, const Vec3d* ends,
                                  i32 count, u32 classMask, i32 tree);
void DynCubeTree_BroadcastPoint(World* world, u8 event, void* param, const Vec3d* point, u32 classMask, i32 tree);
// DynCubeTree_BroadcastPoint on trees 0 to 5 in order.
void DynCubeTree_BroadcastPointAll(World* world, u8 event, void* param, const Vec3d* point, u32 classMask);
