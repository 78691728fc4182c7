// Feeds arbitrary bytes to the LZSS expander with a small and a large output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/util/lzss.h"

namespace {
struct FatalThrown {};
void OnFatal(const char*) {}
void OnExit() { throw FatalThrown{}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sys_SetFatalHook(OnFatal);
  Sys_SetExitHook(OnExit);
  if (size > (1u << 16)) return 0;
  static std::vector<u8> out(1u << 13);
  try {
    for (u32 capacity : {0u, 7u, 256u, (u32)out.size()}) {
      u32 written = 0;
      LzssResult r = Lzss_ExpandBuffer(data, (u32)size, out.data(), capacity, &written);
      if (written > capacity) __builtin_trap();
      // A stream that decodes completely must decode the same through a re-compression
      // (kept to short outputs: the compressor would take most of the time).
      if (r == LzssResult::Ok && capacity == out.size() && written <= 128) {
        std::vector<u8> again(Lzss_CompressBound(written));
        i64 n = Lzss_CompressBuffer(out.data(), written, again.data(), (u32)again.size());
        if (n < 0) __builtin_trap();
        std::vector<u8> back(written);
        u32 backSize = 0;
        if (Lzss_ExpandBuffer(again.data(), (u32)n, back.data(), written, &backSize) !=
                LzssResult::Ok ||
            backSize != written || !std::equal(back.begin(), back.end(), out.begin()))
          __builtin_trap();
      }
    }
  } catch (const FatalThrown&) {
  }
  return 0;
}
