/*
 * Backs the engine's small operating-system needs on Linux with POSIX calls, the C and C++
 * libraries and libavutil. Two pieces of state live at file scope: the start instant, from which
 * the tick count and the performance counter both measure, and an optional tick source that takes
 * over the tick count alone. The named lock is a heap record around an open, flocked descriptor,
 * held from creation to release. The rounding functions act on the calling thread's floating-point
 * environment, so a mode set on one thread does not reach others already running.
 */
#include "platform/host/system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/hmac.h>
}

struct HostMutex {
  int fd;
};

namespace {
HostTickSource g_tickSource = nullptr;

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

// A variable that is set but empty counts as unset; otherwise the lock path would start at the
// root directory.
std::string RuntimeDir() {
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "/tmp";
}

// Codes are two capital letters, because the lookup compares them exactly after raising the
// locale's letters to capitals.
struct CountryName {
  const char* code;
  const char* name;
};
// The English names the user's locale gives for the territories people run the game in.
constexpr CountryName kCountries[] = {
    {"AR", "Argentina"},     {"AT", "Austria"},        {"AU", "Australia"},
    {"BE", "Belgium"},       {"BG", "Bulgaria"},       {"BR", "Brazil"},
    {"CA", "Canada"},        {"CH", "Switzerland"},    {"CL", "Chile"},
    {"CN", "China"},         {"CZ", "Czech Republic"}, {"DE", "Germany"},
    {"DK", "Denmark"},       {"EE", "Estonia"},        {"ES", "Spain"},
    {"FI", "Finland"},       {"FR", "France"},         {"GB", "United Kingdom"},
    {"GR", "Greece"},        {"HK", "Hong Kong"},      {"HR", "Croatia"},
    {"HU", "Hungary"},       {"IE", "Ireland"},        {"IL", "Israel"},
    {"IN", "India"},         {"IS", "Iceland"},        {"IT", "Italy"},
    {"JP", "Japan"},         {"KR", "Korea"},          {"LT", "Lithuania"},
    {"LU", "Luxembourg"},    {"LV", "Latvia"},         {"MX", "Mexico"},
    {"NL", "Netherlands"},   {"NO", "Norway"},         {"NZ", "New Zealand"},
    {"PL", "Poland"},        {"PT", "Portugal"},       {"RO", "Romania"},
    {"RU", "Russia"},        {"SE", "Sweden"},         {"SG", "Singapore"},
    {"SI", "Slovenia"},      {"SK", "Slovakia"},       {"TR", "Turkey"},
    {"TW", "Taiwan"},        {"UA", "Ukraine"},        {"US", "United States"},
    {"ZA", "South Africa"},
};
}  // namespace

HostMutexResult HostSys_CreateNamedMutex(const char* name, HostMutex** out) {
  *out = nullptr;
  // The user's id in the name: the fallback directories are shared by every user, and a
  // lock file left there by one user (kept on purpose, see below) must not shut out another.
  std::string path = RuntimeDir() + "/" + name + "-" + std::to_string(::getuid()) + ".lock";
  // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, which would
  // hold the lock on after this process has gone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return HostMutexResult::Failed;
  // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to the open file,
  // so a second call with the same name in the same process also gets AlreadyExists.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? HostMutexResult::AlreadyExists : HostMutexResult::Failed;
  }
  *out = new HostMutex{fd};
  return HostMutexResult::Created;
}

void HostSys_ReleaseMutex(HostMutex* mutex) {
  if (!mutex) return;
  // The file stays: removing it would let a third process lock a fresh file while a second
  // one still waits on the old one.
  ::flock(mutex->fd, LOCK_UN);
  ::close(mutex->fd);
  delete mutex;
}

u32 HostSys_GetTickCount() {
  if (g_tickSource) return g_tickSource();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
  // The narrowing to 32 bits is the wrap: 4294967297 ms gives 1. Unsigned subtraction of two ticks
  // still gives the right interval across it, 0x10 - 0xFFFFFFF0 being 32.
  return (u32)(u64)ms.count();
}

void HostSys_SetTickSource(HostTickSource source) { g_tickSource = source; }

// Nanoseconds since g_start, to be divided by HostSys_GetPerformanceFrequency: a difference of
// 2500000 is 2.5 ms. A replaced tick source does not affect it.
u64 HostSys_GetPerformanceCounter() {
  return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - g_start).count();
}
u64 HostSys_GetPerformanceFrequency() { return 1000000000ull; }

void HostSys_Sleep(u32 milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void HostSys_GetLocalTime(HostLocalTime* out) {
  // The seconds and the milliseconds come from this one reading; two readings could straddle a
  // second and disagree.
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The weekday stays
  // as it is, with Sunday 0.
  out->year = (u16)(tm.tm_year + 1900);
  out->month = (u16)(tm.tm_mon + 1);
  out->dayOfWeek = (u16)tm.tm_wday;
  out->day = (u16)tm.tm_mday;
  out->hour = (u16)tm.tm_hour;
  out->minute = (u16)tm.tm_min;
  out->second = (u16)tm.tm_sec;
  out->milliseconds = (u16)ms;
}

// Returns a string literal, so the caller never frees it. "en_gb" gives "United Kingdom"; "C" has
// no territory and "en_USA" has a third letter, so both give the empty string.
const char* HostSys_CountryNameFromLocale(const char* locale) {
  if (!locale) return "";
  // language[_TERRITORY][.codeset][@modifier]
  const char* underscore = std::strchr(locale, '_');
  if (!underscore) return "";
  char code[3] = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    char c = underscore[1 + i];
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    // Also stops at the terminator, so a string ending right after the underscore is not read past
    // its end.
    if (c < 'A' || c > 'Z') return "";
    code[i] = c;
  }
  char after = underscore[3];
  if (after != 0 && after != '.' && after != '@') return "";
  for (const CountryName& c : kCountries)
    if (std::strcmp(c.code, code) == 0) return c.name;
  return "";
}

void HostSys_GetLocaleCountryName(char* buffer, u32 size) {
  if (!buffer || size == 0) return;
  const char* locale = nullptr;
  // The first variable that is not empty decides, even when it names no country: LC_ALL=C gives an
  // empty name whatever LANG holds.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  std::snprintf(buffer, size, "%s", HostSys_CountryNameFromLocale(locale));
}

void HostSys_DebugOutput(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void HostSys_SetRounding(HostRounding mode) {
  int r = FE_TONEAREST;
  switch (mode) {
    case HostRounding::Nearest: r = FE_TONEAREST; break;
    case HostRounding::Down: r = FE_DOWNWARD; break;
    case HostRounding::Up: r = FE_UPWARD; break;
    case HostRounding::TowardZero: r = FE_TOWARDZERO; break;
  }
  std::fesetround(r);
}

HostRounding HostSys_GetRounding() {
  switch (std::fegetround()) {
    case FE_DOWNWARD: return HostRounding::Down;
    case FE_UPWARD: return HostRounding::Up;
    case FE_TOWARDZERO: return HostRounding::TowardZero;
    default: return HostRounding::Nearest;
  }
}

i32 HostSys_ConvertWithCurrentRounding(f64 value) {
  // Read through a volatile so that the compiler cannot fold the conversion with the default
  // rounding mode.
  volatile f64 v = value;
  // lrint follows the current mode where a plain cast would truncate: 2.5 gives 2 under Nearest
  // (ties go to even), 3 under Up.
  return (i32)std::lrint(v);
}

u32 HostSys_GetGraphicsVersion() { return 0x700; }

// The first digest covers the salt and block index, each later one the digest before it, and out
// is the XOR of them all. With one iteration the loop does not run and out is the first digest.
// When the result is false, out is untouched.
bool HostSys_Pbkdf2Sha256(const char* password, const u8* salt, u32 saltSize, u32 iterations, u8 out[32]) {
  u8 block[64];
  // Four bytes of the block are kept for the index, which is where the limit of 60 salt bytes
  // comes from.
  if (saltSize > sizeof block - 4 || iterations == 0) return false;
  AVHMAC* hmac = av_hmac_alloc(AV_HMAC_SHA256);
  if (!hmac) return false;
  const u8* key = (const u8*)password;
  const unsigned keySize = (unsigned)std::strlen(password);
  std::memcpy(block, salt, saltSize);
  block[saltSize + 0] = 0;
  block[saltSize + 1] = 0;
  block[saltSize + 2] = 0;
  block[saltSize + 3] = 1;  // block index 1: one 32-byte output block
  u8 u[32];
  av_hmac_calc(hmac, block, saltSize + 4, key, keySize, u, 32);
  std::memcpy(out, u, 32);
  for (u32 i = 1; i < iterations; ++i) {
    av_hmac_calc(hmac, u, 32, key, keySize, u, 32);
    for (int j = 0; j < 32; ++j) out[j] ^= u[j];
  }
  av_hmac_free(hmac);
  return true;
}

// getrandom may deliver less than asked or be interrupted by a signal, so the loop goes on from
// where it stopped: 256 of 300 bytes leaves 44 to fetch. After false the buffer may be partly
// filled.
bool HostSys_GetRandomBytes(void* buffer, u32 size) {
  u8* p = static_cast<u8*>(buffer);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= u32(n);
  }
  return true;
}
