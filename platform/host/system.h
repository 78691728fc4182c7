// Host system services: the named single-instance lock, the millisecond tick count and a
// high-resolution counter, sleeping, local time, the locale's country, debug output, the
// floating-point rounding control, the graphics-version probe, a keyed digest and random
// bytes.
#pragma once
#include "core/types.h"

// Named single-instance lock, one per user: an advisory lock (flock) on a file named after
// the lock and the user id in the runtime directory ($XDG_RUNTIME_DIR, else $TMPDIR, else
// /tmp). The kernel releases it when the process ends, however it ends.
enum class HostMutexResult { Created, AlreadyExists, Failed };
struct HostMutex;
// On Created, *out holds the lock; otherwise *out is null.
HostMutexResult HostSys_CreateNamedMutex(const char* name, HostMutex** out);
void HostSys_ReleaseMutex(HostMutex* mutex);

// Milliseconds since an arbitrary start, wrapping at 2^32 (about 49.7 days).
u32 HostSys_GetTickCount();
// Replaces the tick source (tests drive the clock by hand); null restores the real one.
using HostTickSource = u32 (*)();
void HostSys_SetTickSource(HostTickSource source);

u64 HostSys_GetPerformanceCounter();
u64 HostSys_GetPerformanceFrequency();

void HostSys_Sleep(u32 milliseconds);

struct HostLocalTime {
  u16 year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
void HostSys_GetLocalTime(HostLocalTime* out);

// The English name of the user's country from LC_ALL, LC_CTYPE or LANG ("de_DE.UTF-8" gives
// "Germany"); empty when the locale names none we know. Always terminated within size.
void HostSys_GetLocaleCountryName(char* buffer, u32 size);
// The same from a locale string such as "en_GB.UTF-8" (for tests and the above).
const char* HostSys_CountryNameFromLocale(const char* locale);

// Debugger output: standard error.
void HostSys_DebugOutput(const char* text);

// Rounding control of the floating-point unit (the SSE and x87 control words).
enum class HostRounding { Nearest, Down, Up, TowardZero };
void HostSys_SetRounding(HostRounding mode);
HostRounding HostSys_GetRounding();
// -1.75 converted to an integer with the current rounding mode (-1 under truncation).
i32 HostSys_ConvertWithCurrentRounding(f64 value);

// The graphics-interface version the engine probes for: the host always provides what the
// engine needs (0x700, minor version in the low byte).
u32 HostSys_GetGraphicsVersion();

// PBKDF2 with HMAC-SHA256 (libavutil's HMAC): one 32-byte block from the password, the salt
// (at most 60 bytes) and the iteration count (at least 1). False when it cannot be computed.
bool HostSys_Pbkdf2Sha256(const char* password, const u8* salt, u32 saltSize, u32 iterations, u8 out[32]);
// Fills the buffer from the kernel's random source; false when it cannot be read in full.
bool HostSys_GetRandomBytes(void* buffer, u32 size);
