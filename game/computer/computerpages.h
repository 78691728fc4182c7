// Pages 2 and 3 of the map computer: the mission's objectives with their states, and the log of
// its radio and hint messages, latest first, 15 at a time.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct ComputerButtonItem;

constexpr i32 kComputerLogPageLines = 15;

struct ComputerObjectives {
  QTask header;
  ComputerButtonItem* buttons[6];  // none without the map
};

struct ComputerLog {
  QTask header;
  i32 scroll;  // how many of the latest entries are scrolled past
};

void ComputerObjectives_Init();
void ComputerObjectives_Shutdown();
void ComputerLog_Init();
void ComputerLog_Shutdown();
u16 ComputerObjectives_GetTypeId();
u16 ComputerLog_GetTypeId();
ComputerObjectives* ComputerObjectives_New(QTask* parent);
ComputerLog* ComputerLog_New(QTask* parent);
ComputerLog* ComputerLog_GetCurrent();
// The heading of an objective slot (0 to 5): "OBJECTIVE n: " and its state's text.
void ComputerObjectives_FormatHeading(i32 slot, i32 completed, i32 failed, char* out, u32 size);
