/*
 * Reads the local clock into separate fields and prints them as zero-padded parts. Each part goes
 * through one bounded writer that returns the length really stored, so the full format can place
 * the next part directly behind it. The comparison builds on that text form.
 */
#include "core/util/timestamp.h"

#include <ctime>
#include <cstdio>
#include <cstring>

namespace {

// snprintf that reports what it actually stored.
u32 Put(char* buffer, u32 size, const char* format, u32 a, u32 b = 0, u32 c = 0) {
  if (!buffer || size == 0) return 0;
  int n = std::snprintf(buffer, size, format, a, b, c);
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  // snprintf returns the length it wanted: 10 characters wanted with size 4 means 3 stored.
  return (u32)n < size ? (u32)n : size - 1;
}

}  // namespace

void TimeStamp_Now(TimeStamp* stamp) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0.
  stamp->year = (u32)(local.tm_year + 1900);
  stamp->month = (u32)(local.tm_mon + 1);
  stamp->day = (u32)local.tm_mday;
  stamp->hour = (u32)local.tm_hour;
  stamp->minute = (u32)local.tm_min;
  stamp->second = (u32)local.tm_sec;
  stamp->millisecond = (u32)(now.tv_nsec / 1000000);
}

u32 TimeStamp_FormatDate(const TimeStamp* s, char* buffer, u32 size) {
  return Put(buffer, size, "%04u-%02u-%02u", s->year, s->month, s->day);
}

u32 TimeStamp_FormatTime(const TimeStamp* s, char* buffer, u32 size) {
  return Put(buffer, size, "%02u-%02u-%02u", s->hour, s->minute, s->second);
}

u32 TimeStamp_FormatMillis(const TimeStamp* s, char* buffer, u32 size) {
  return Put(buffer, size, "%04u", s->millisecond);
}

u32 TimeStamp_Format(const TimeStamp* s, char* buffer, u32 size, bool dateAndTime, bool separator,
                     bool milliseconds) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  u32 n = 0;
  // n stays at or below size - 1, so each part has at least one byte left for its terminator.
  auto append = [&](u32 (*part)(const TimeStamp*, char*, u32)) { n += part(s, buffer + n, size - n); };
  auto dash = [&] { n += Put(buffer + n, size - n, "-", 0); };
  if (dateAndTime) {
    append(TimeStamp_FormatDate);
    // The milliseconds flag brings this dash too, even with the separator flag off.
    if (separator || milliseconds) dash();
    append(TimeStamp_FormatTime);
    if (milliseconds) dash();
  }
  if (milliseconds) append(TimeStamp_FormatMillis);
  return n;
}

int TimeStamp_Compare(const TimeStamp* a, const TimeStamp* b) {
  char ta[256], tb[256];
  TimeStamp_Format(a, ta, sizeof ta, true, true, true);
  TimeStamp_Format(b, tb, sizeof tb, true, true, true);
  // Zero padding makes text order follow time order: 09 sorts before 10.
  int c = std::strcmp(ta, tb);  // strcmp compares as unsigned char
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
