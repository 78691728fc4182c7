/*
 * Hands out named records from one static table and links each to its detail instances.
 * VirModel_Find goes through VirModel_FindOrAdd, which scans the used records and, on a miss,
 * links a trial record in the first free slot and counts it only if a level was found. g_count
 * marks the end of the used slots, and g_base keeps a saved count to fall back to.
 */
#include "world/models/virmodel.h"

#include <cstring>

#include "core/error.h"
#include "world/models/modelpack.h"

namespace {

VirModel g_models[MTP_nLODVirModel];
u32 g_count = 0;
u32 g_base = 0;

bool FitsName(const char* name) { return std::strlen(name) < kVirModelNameSize; }

void SetName(VirModel* record, const char* name) {
  // Clearing first removes what an uncounted trial lookup may have left in the slot.
  std::memset(record->name, 0, sizeof record->name);
  std::memcpy(record->name, name, std::strlen(name));
}

}  // namespace

void VirModel_ResetAll() {
  std::memset(g_models, 0, sizeof g_models);
  g_count = 0;
  g_base = 0;
}

VirModel* VirModel_Add(const char* name) {
  if (!name) return nullptr;
  if (g_count >= MTP_nLODVirModel) Sys_Fatal("MTP_nLODVirModel >= %d", (int)MTP_nLODVirModel);
  if (!FitsName(name)) Sys_Fatal("VirModel name too long: '%s'", name);
  VirModel* record = &g_models[g_count++];
  SetName(record, name);
  return record;
}

VirModel* VirModel_FindOrAdd(const char* name) {
  if (!name || !FitsName(name)) return nullptr;
  for (u32 i = 0; i < g_count; ++i)
    if (std::strcmp(g_models[i].name, name) == 0) return g_models[i].levelCount ? &g_models[i] : nullptr;
  // Even a trial lookup needs a free slot, so a miss with a full table is fatal before any pack is
  // searched.
  if (g_count >= MTP_nLODVirModel) Sys_Fatal("MTP_nLODVirModel >= %d", (int)MTP_nLODVirModel);
  VirModel* record = &g_models[g_count];
  SetName(record, name);
  VirModel_LinkLODs(record);
  // A model no pack holds does not take the record: the next addition overwrites it.
  if (record->levelCount == 0) return nullptr;
  ++g_count;
  return record;
}

VirModel* VirModel_Find(const char* name) {
  VirModel* model = VirModel_FindOrAdd(name);
  if (!model && name && name[0]) model = VirModel_FindOrAdd("missing");
  return model;
}

void VirModel_LinkLODs(VirModel* record) {
  record->explicitDistances = 0;
  char buffer[kVirModelNameSize];
  std::memcpy(buffer, record->name, sizeof buffer);
  buffer[kVirModelNameSize - 1] = '\0';
  const size_t length = std::strlen(buffer);
  record->levelCount = 0;
  if (length == 0) return;  // an empty name links no level
  for (u32 level = 0; level < kVirModelMaxLevels; ++level) {
    ModelInstance* instance = ModelPack_FindInstance(buffer);
    record->lod[level] = instance;
    if (!instance) {
      record->levelCount = (i16)level;
      return;
    }
    // Only the last character changes, with no carry: "306_01_9" is followed by "306_01_:".
    const u8 next = (u8)((u8)buffer[length - 1] + 1);
    if (next == 0) {  // no name follows a last character of 255
      record->levelCount = (i16)(level + 1);
      return;
    }
    buffer[length - 1] = (char)next;
  }
  record->levelCount = (i16)kVirModelMaxLevels;
}

void VirModel_RelinkAll() {
  // Unused slots are walked too; a cleared one has an empty name and simply gets no level.
  for (VirModel& record : g_models) VirModel_LinkLODs(&record);
}

u32 VirModel_SetBaseCount() {
  g_base = g_count;
  return g_count;
}

// Records past the base keep their contents but are no longer found, and later additions overwrite
// them.
void VirModel_ResetToBaseCount() { g_count = g_base; }

u32 VirModel_GetCount() { return g_count; }
u32 VirModel_GetBaseCount() { return g_base; }
VirModel* VirModel_GetRecord(u32 index) { return index < MTP_nLODVirModel ? &g_models[index] : nullptr; }
