// DynCubeObj: the base task type of everything filed in the dynamic cube trees. Its fields are
// the filing state that world/dyncubetree.cpp keeps; a derived type's record starts with one.
#pragma once
#include "world/qobj.h"

struct DynCube;

struct DynCubeObj {
  QObj qobj;
  DynCube* node;     // the node the object is filed in; null when not filed
  DynCubeObj* prev;  // links of the node's object list or of a world draw list
  DynCubeObj* next;
  u16 fastMask;      // the type's fast-event mask, copied when filed
  u32 drawSuppress;  // 0 when filed; the render walk draws only objects whose word is 0
  u32 slot;          // filed: at least its index in the node's slots (entries only move down)
};

void DynCubeObj_DefineType();
void DynCubeObj_UndefineType();
u16 DynCubeObj_GetTypeId();

// Clears the position, radius, draw parameter and filing fields. The base types' create
// handler does it; a derived type with its own create handler calls it before filing.
void DynCubeObj_Init(QTask* obj);
Vec3d* DynCubeObj_GetPosition(QTask* obj);
void DynCubeObj_ClearDrawParam(QTask* obj);

// Parameter u32 answer, preset to 1 by the asker; a type answers 0 to stay out of the area grids.
int DynCubeObjEvent_OccupiesArea();

inline DynCubeObj* DynCubeObj_Of(QTask* task) { return reinterpret_cast<DynCubeObj*>(task); }
