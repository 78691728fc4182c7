// Loads and runs arbitrary bytes as a .qvm program with a step limit. Inputs whose first
// byte is odd are taken as whole files (the loader's checks); even ones become the code of
// a well-formed file with fixed tables, so that the machine itself is exercised deeply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/script/qvm.h"
#include "core/script/symbols.h"

namespace {

struct FatalThrown {};
void OnFatal(const char*) {}
void OnExit() { throw FatalThrown{}; }

i32 g_int = 0;
i16 g_short = 0;
f64 g_real = 0;
char g_text[16] = "";

// Asks for each argument in turn, in all three forms.
ScriptValue* AskAll(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  u32 sum = 0;  // wraps: the arguments may be any integers or reals
  char buffer[8];
  for (u32 i = 0; i < args->count && i < 4; ++i) {
    sum += static_cast<u32>(Script_GetIntArg(args, i));
    sum += static_cast<u32>(Script_RealToInt(Script_GetRealArg(args, i)));
    Script_GetStringArg(args, i, buffer, sizeof buffer);
  }
  ScriptValue_SetInt(out, static_cast<i32>(sum));
  return out;
}

ScriptValue* Text(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  static char buffer[32];
  Script_GetStringArg(args, 0, buffer, sizeof buffer);
  ScriptValue_SetString(out, buffer);
  return out;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Script_Init();
  Script_SetWarningLevelValue(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  Script_RegisterIntFunction("ask", AskAll, 0, -1);
  Script_RegisterRealFunction("real", AskAll, 0, -1);
  Script_RegisterSymbol("text", ScriptSymbolKind::Function, ScriptValueType::String, 0, 1, Text,
                        0);
  Script_BindInt("i", &g_int);
  Script_BindShort("s", &g_short);
  Script_BindReal("r", &g_real);
  Script_BindString("t", g_text, sizeof g_text);
}

void Put32(std::vector<u8>& v, size_t at, u32 value) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<u8>(value >> (8 * i));
}

// A file with fixed name and string tables around the given code.
std::vector<u8> Wrap(const u8* code, size_t size, u8 stackChoice) {
  static const char* const kNames[] = {"ask", "real", "text", "i", "s", "r", "t", "TRUE", "nope"};
  static const char* const kStrings[] = {"", "a", "bc", "\xff"};
  std::vector<u8> image(QVM_HEADER_SIZE, 0);
  std::memcpy(image.data(), QVM_MAGIC, 4);
  Put32(image, QVM_HDR_VERSION, QVM_VERSION);
  Put32(image, QVM_HDR_REVISION, QVM_FORMAT_REVISION);
  auto table = [&](const char* const* list, u32 count, u32 field) {
    size_t at = image.size();
    image.resize(at + 4 * count);
    size_t textAt = image.size();
    u32 offset = 0;
    for (u32 i = 0; i < count; ++i) {
      Put32(image, at + 4 * i, offset);
      size_t n = std::strlen(list[i]) + 1;
      image.insert(image.end(), list[i], list[i] + n);
      offset += static_cast<u32>(n);
    }
    Put32(image, field, static_cast<u32>(at));
    Put32(image, field + 4, static_cast<u32>(textAt));
    Put32(image, field + 8, 4 * count);
    Put32(image, field + 12, offset);
  };
  table(kNames, sizeof kNames / sizeof *kNames, QVM_HDR_NAME_TABLE);
  table(kStrings, sizeof kStrings / sizeof *kStrings, QVM_HDR_STRING_TABLE);
  Put32(image, QVM_HDR_CODE, static_cast<u32>(image.size()));
  Put32(image, QVM_HDR_CODE_SIZE, static_cast<u32>(size + 1));
  Put32(image, QVM_HDR_DATA_STACK_BYTES, (stackChoice & 3) == 0 ? 16u : 0u);
  Put32(image, QVM_HDR_TAG_STACK_ENTRIES, (stackChoice & 12) == 0 ? 3u : 0u);
  image.insert(image.end(), code, code + size);
  image.push_back(QVM_BRK);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sys_SetFatalHook(OnFatal);
  Sys_SetExitHook(OnExit);
  Setup();
  if (size < 2 || size > (1u << 20)) return 0;
  std::vector<u8> image;
  if (data[0] & 1) image.assign(data + 1, data + size);
  else image = Wrap(data + 2, size - 2, data[1]);
  QVMInstance* vm = QVM_LoadImage(image.data(), static_cast<u32>(image.size()), 0, 0);
  if (!vm) return 0;
  vm->stepLimit = 20000;
  try {
    QVM_Run(vm);
    QVM_Run(vm);  // again, with the caches filled
  } catch (const FatalThrown&) {
  }
  QVM_Free(vm);
  return 0;
}
