// Time stamps: the local date and time to the millisecond, written as
// "2000-11-23-14-05-09-0123" and ordered by comparing those texts.
#pragma once
#include "core/types.h"

struct TimeStamp {
  u32 year;
  u32 month;
  u32 day;
  u32 hour;
  u32 minute;
  u32 second;
  u32 millisecond;
};
static_assert(sizeof(TimeStamp) == 28, "stored in mesh files");

constexpr u32 kTimeStampPartSize = 40;  // enough for any one part of any stamp

void TimeStamp_Now(TimeStamp* stamp);
// Empties the buffer, then writes the date and time (with the flag), "-" separators and
// the milliseconds (with the flag); returns the number of characters written.
u32 TimeStamp_Format(const TimeStamp* stamp, char* buffer, u32 size, bool dateAndTime, bool separator,
                     bool milliseconds);
// Each writes its part into a buffer of `size` (at least kTimeStampPartSize is always enough).
u32 TimeStamp_FormatDate(const TimeStamp* stamp, char* buffer, u32 size);
u32 TimeStamp_FormatTime(const TimeStamp* stamp, char* buffer, u32 size);
u32 TimeStamp_FormatMillis(const TimeStamp* stamp, char* buffer, u32 size);
int TimeStamp_Compare(const TimeStamp* a, const TimeStamp* b);
