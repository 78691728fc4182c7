// Missions: the table that the "mission.qsc" scripts under "LOCAL:missions" fill at start-up
// through the script function DefineMission. The missions form one chain from id 1 along
// each record's next-mission id until MISSION_NEXT_MISSION_UNDEFINED.
#pragma once
#include "core/types.h"

struct FSFindEntry;

constexpr i32 MISSION_NEXT_MISSION_UNDEFINED = -1;
constexpr u32 kMissionMax = 25;

struct MissionRecord {
  i32 id;
  char name[32];
  char text[256];
  char reservedText[32];
  char dataFolder[256];
  char firstModelFolder[256];
  char secondModelFolder[256];
  char firstModelPack[32];
  char secondModelPack[32];
  char picture[32];
  i32 nextMissionId;
};

// Registers DefineMission and the constant, then loads every mission script.
void Mission_Init();
void Mission_Shutdown();
void Mission_LoadAll();
// The file-search callback: walks folders, runs every file named "mission.qvm" (compiled
// scripts) or "mission.qsc" (sources), whatever the case of the name.
void Mission_Open(const FSFindEntry* entry, void* user);
// The record with that id, or null.
MissionRecord* Mission_Find(i32 id);
u32 Mission_GetCount();
// Records 0 .. count - 1 in the order they were defined; null past the count.
MissionRecord* Mission_Get(u32 index);
