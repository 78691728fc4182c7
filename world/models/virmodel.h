// The VirModel registry: a fixed table of named models, each pointing at up to five model
// instances (its detail levels, finest first) found by name in the loaded model packs.
// Records never move, so a VirModel pointer stays valid for the whole run while what it shows
// follows the packs: every pack load or free relinks every record.
//
// Detail levels: level 0 is the instance with the model's own name, each further level the
// previous name with its last character incremented ("306_01_1", "306_01_2", ...). A gap ends
// the chain.
#pragma once
#include "core/types.h"

struct ModelInstance;

constexpr u32 MTP_nLODVirModel = 600;
constexpr u32 kVirModelMaxLevels = 5;
constexpr u32 kVirModelNameSize = 16;  // at most 15 characters and the terminator

struct VirModel {
  ModelInstance* lod[kVirModelMaxLevels];  // only the first levelCount are meaningful
  char name[kVirModelNameSize];
  u32 explicitDistances;  // 0 after every relink; set by the LOD settings
  f32 distances[kVirModelMaxLevels];  // per-level far limits in world units
  i16 levelCount;         // 0: the model is not available
};

// Clears the table and both counters (called by Models_Init).
void VirModel_ResetAll();

// Reserves a record without linking it; null for a null name; fatal "MTP_nLODVirModel >= %d"
// when the table is full. A name longer than 15 characters is the fatal error
// "VirModel name too long: '%s'".
VirModel* VirModel_Add(const char* name);
// The record of that name when it has levels; otherwise a new linked record when the packs
// hold the model, else null (without using up a record). Names longer than 15 characters
// never match a model.
VirModel* VirModel_FindOrAdd(const char* name);
// VirModel_FindOrAdd, falling back to the model "missing" for a non-empty name.
VirModel* VirModel_Find(const char* name);
void VirModel_LinkLODs(VirModel* record);
void VirModel_RelinkAll();
u32 VirModel_SetBaseCount();
void VirModel_ResetToBaseCount();

u32 VirModel_GetCount();
u32 VirModel_GetBaseCount();
VirModel* VirModel_GetRecord(u32 index);  // null outside the table
