// Differential: every program runs on the fast loop and on the plain matrix loop, and all results must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "core/error.h"
#include "fuzz/fuzz_hooks.h"
#include "core/script/qvm.h"
#include "core/script/qvm_internal.h"
#include "core/script/symbols.h"

namespace {
// Storage bound to script variables. Programs can change it, so RunOne resets it before every
// program.
i32 g_int = 0; i16 g_short = 0; i8 g_char = 0; f64 g_real = 0; char g_text[16] = "";
// Counts AskAll calls only, so that a handler run too often or too rarely shows even when the
// results agree.
i32 g_calls = 0;
// Asks for up to four arguments as integer, real and string, and folds all of it into the returned
// sum, so that a difference in any conversion can reach the compared state.
ScriptValue* AskAll(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  ++g_calls;
  u32 sum = 0; char buffer[8];  // wraps: the arguments may be any integers
  for (u32 i = 0; i < args->count && i < 4; ++i) {
    sum += static_cast<u32>(Script_GetIntArg(args, i));
    sum += static_cast<u32>(Script_RealToInt(Script_GetRealArg(args, i)));
    Script_GetStringArg(args, i, buffer, sizeof buffer);
    sum += static_cast<u32>(buffer[0]);
  }
  ScriptValue_SetInt(out, static_cast<i32>(sum));
  return out;
}
ScriptValue* Text(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Static, so the text passed to ScriptValue_SetString is still there after the handler returns.
  static char buffer[32];
  Script_GetStringArg(args, 0, buffer, sizeof buffer);
  ScriptValue_SetString(out, buffer);
  return out;
}
// Twice the bound integer, wrapping as the machine's own arithmetic does.
ScriptValue* Own(ScriptValue* out, ScriptUserData, const ScriptArgs*) { ScriptValue_SetInt(out, static_cast<i32>(static_cast<u32>(g_int) * 2u)); return out; }
// Registers the symbols once per process; only the values behind them are reset between runs.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Script_Init();
  Script_SetWarningLevelValue(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  Script_RegisterIntFunction("ask", AskAll, 0, -1);
  Script_RegisterRealFunction("real", AskAll, 0, -1);
  Script_RegisterSymbol("text", ScriptSymbolKind::Function, ScriptValueType::String, 0, 1, Text, 0);
  Script_BindInt("i", &g_int);
  Script_BindShort("s", &g_short);
  Script_BindReal("r", &g_real);
  Script_BindString("t", g_text, sizeof g_text);
  Script_BindChar("c", &g_char);
  // Unlike the bound variables, this one gets its value from a handler, which derives it from
  // g_int: with i at 3 it reads 6.
  Script_RegisterSymbol("own", ScriptSymbolKind::Variable, ScriptValueType::Int, 0, 4, Own, 0);
  Script_RegisterIntConstant("K", 7);
}
// Overwrites four bytes in place, low byte first; the vector must already reach at + 4.
void Put32(std::vector<u8>& v, size_t at, u32 value) { for (int i = 0; i < 4; ++i) v[at + i] = static_cast<u8>(value >> (8 * i)); }
// Lays out the header, the name table, the string table and then the code, filling in the header
// fields as each position becomes known.
std::vector<u8> Wrap(const u8* code, size_t size, u8 stackChoice) {
  static const char* const kNames[] = {"ask", "real", "text", "i", "s", "r", "t", "TRUE", "nope", "c", "own", "K"};
  static const char* const kStrings[] = {"", "a", "bc", "\xff"};
  std::vector<u8> image(QVM_HEADER_SIZE, 0);
  std::memcpy(image.data(), QVM_MAGIC, 4);
  Put32(image, QVM_HDR_VERSION, QVM_VERSION);
  Put32(image, QVM_HDR_REVISION, QVM_FORMAT_REVISION);
  auto table = [&](const char* const* list, u32 count, u32 field) {
    // Reserves the offset table before the text is appended. Offsets count from the start of the
    // text: the four strings get 0, 1, 3 and 6, and the text is 8 bytes long.
    size_t at = image.size(); image.resize(at + 4 * count); size_t textAt = image.size(); u32 offset = 0;
    for (u32 i = 0; i < count; ++i) { Put32(image, at + 4 * i, offset); size_t n = std::strlen(list[i]) + 1; image.insert(image.end(), list[i], list[i] + n); offset += (u32)n; }
    // Four consecutive header words: table position, text position, table bytes, text bytes.
    Put32(image, field, (u32)at); Put32(image, field + 4, (u32)textAt); Put32(image, field + 8, 4 * count); Put32(image, field + 12, offset);
  };
  table(kNames, sizeof kNames / sizeof *kNames, QVM_HDR_NAME_TABLE);
  table(kStrings, sizeof kStrings / sizeof *kStrings, QVM_HDR_STRING_TABLE);
  Put32(image, QVM_HDR_CODE, (u32)image.size());
  // Counts the QVM_BRK appended after the code.
  Put32(image, QVM_HDR_CODE_SIZE, (u32)(size + 1));
  // Two bits of stackChoice decide each stack: 0 asks for both small sizes, 4 for the small data
  // stack only, 1 for the small tag stack only.
  Put32(image, QVM_HDR_DATA_STACK_BYTES, (stackChoice & 3) == 0 ? 16u : 0u);
  Put32(image, QVM_HDR_TAG_STACK_ENTRIES, (stackChoice & 12) == 0 ? 3u : 0u);
  image.insert(image.end(), code, code + size);
  image.push_back(QVM_BRK);
  return image;
}
// Byte-coded generator of well-formed straight-line code with short forward branches.
std::vector<u8> Generate(const u8* in, size_t n) {
  std::vector<u8> code;
  std::vector<size_t> fix;  // forward branches to patch to the next instruction start
  for (size_t k = 0; k < n; ++k) {
    u8 b = in[k];
    // The displacement counts from the end of the branch, which is its opcode and four
    // displacement bytes, hence f + 5.
    for (size_t f : fix) { i32 disp = (i32)(code.size() - (f + 5)); std::memcpy(&code[f + 1], &disp, 4); }
    fix.clear();
    // The low four bits of an input byte choose the kind of instruction, the high four its variant
    // or operand.
    switch (b % 16) {
      // The operand runs from 0 to 12, while Wrap's name table has entries 0 to 11.
      case 0: code.push_back(QVM_PUSHIIB); code.push_back((b >> 4) % 13); break;
      case 1: code.push_back(QVM_PUSHB); code.push_back(b ^ 0x5a); break;
      // Gives reals from -3.0 to 8.25 in steps of 0.75; the byte 0x62 gives 1.5.
      case 2: { code.push_back(QVM_PUSHF); f32 f = (f32)((b >> 4) - 4) * 0.75f; u32 u; std::memcpy(&u, &f, 4); for (int i = 0; i < 4; ++i) code.push_back(u >> (8 * i)); break; }
      // Three of the sixteen kinds lead here, so these opcodes come up more often. The sum relies
      // on the opcodes after QVM_ADD being numbered without gaps.
      case 3: case 4: case 5: code.push_back(QVM_ADD + (b >> 4) % 17); break;
      case 6: code.push_back(QVM_ASSIGN); break;
      case 7: code.push_back(QVM_POP); break;
      // Four zero bytes hold the place of the displacement until the branch is patched.
      case 8: code.push_back((b >> 4) & 1 ? QVM_BF : QVM_BT); fix.push_back(code.size() - 1); for (int i = 0; i < 4; ++i) code.push_back(0); break;
      case 9: code.push_back(QVM_PUSH0 + (b >> 4) % 3); break;
      case 10: code.push_back(QVM_PUSHSIB); code.push_back((b >> 4) % 5); break;
      case 11: code.push_back(QVM_PLUS + (b >> 4) % 4); break;
      case 12: code.push_back(QVM_PUSHW); code.push_back(b); code.push_back(b >> 3); break;
      // Each product is cut to its low byte: 0x2D gives 3B 68 95 C2.
      case 13: code.push_back(QVM_PUSH); for (int i = 0; i < 4; ++i) code.push_back(b * (i + 7)); break;
      case 14: code.push_back((b >> 4) & 1 ? QVM_PUSHA : QVM_PUSHII); for (int i = 0; i < 4; ++i) code.push_back(i == 0 ? (b >> 5) : 0); break;
      default: code.push_back((b >> 4) & 1 ? QVM_NOP : QVM_PUSHIIW); if ((b >> 4) & 1) break; code.push_back((b >> 5) % 13); code.push_back(0); break;
    }
  }
  // A branch emitted last has no later round to patch it; its target is the end of the code, where
  // Wrap puts QVM_BRK.
  for (size_t f : fix) { i32 disp = (i32)(code.size() - (f + 5)); std::memcpy(&code[f + 1], &disp, 4); }
  return code;
}
// Everything observable after a program's two runs; arrays of two hold one entry per run.
struct Result {
  i32 rc[2]; u32 errorPc[2]; char text[2][512]; u32 dsp, tsp; u64 steps; bool flag;
  i32 vi; i16 vs; i8 vc; f64 vr; char vt[16]; i32 calls;
  std::vector<u32> ds, ts;
};
// One program on one executor, nested argument code included.
Result RunOne(const std::vector<u8>& image, QVMLoop loop, u64 limit) {
  // The choice of loop outlives this call, so the entry point sets it back to Fast.
  QVM_SetLoop(loop);
  // Both executors must start from the same values, or leftovers from the previous program would
  // look like a mismatch.
  g_int = 3; g_short = -2; g_char = 5; g_real = 1.5; std::strcpy(g_text, "xy"); g_calls = 0;
  Script_ClearErrorFlag();
  Result r{};
  QVMInstance* vm = QVM_LoadImage(image.data(), (u32)image.size(), 0, 0);
  // A refused image leaves all other fields zero, so two refusals compare equal.
  if (!vm) { r.rc[0] = -1; return r; }
  vm->stepLimit = limit;
  // The second run reuses the same instance, so it starts with whatever the first left in it, such
  // as filled caches.
  for (int k = 0; k < 2; ++k) {
    r.rc[k] = QVM_Run(vm); r.errorPc[k] = vm->errorPc; std::memcpy(r.text[k], vm->errorText, 512);
  }
  r.dsp = vm->dsp; r.tsp = vm->tsp; r.steps = vm->steps; r.flag = Script_GetErrorFlag();
  // The used part of each stack lies from its pointer up to its size, and is copied before
  // QVM_Free. A tag stack of 3 entries with tsp at 2 gives one entry.
  r.ds.assign(vm->dataStack + vm->dsp, vm->dataStack + vm->dataStackSize);
  r.ts.assign(vm->tagStack + vm->tsp, vm->tagStack + vm->tagStackSize);
  r.vi = g_int; r.vs = g_short; r.vc = g_char; r.vr = g_real; std::memcpy(r.vt, g_text, 16); r.calls = g_calls;
  QVM_Free(vm);
  return r;
}
// What differs between the two executors' runs of one program, or null when nothing does.
const char* Difference(const Result& a, const Result& b) {
  // The checks go from the broadest difference to the narrowest, and the first one found names the
  // mismatch.
  if (a.rc[0] != b.rc[0] || a.rc[1] != b.rc[1]) return "result";
  if (a.errorPc[0] != b.errorPc[0] || a.errorPc[1] != b.errorPc[1] ||
      std::memcmp(a.text, b.text, sizeof a.text) != 0)
    return "error";
  if (a.dsp != b.dsp || a.tsp != b.tsp || a.ds != b.ds || a.ts != b.ts) return "stack";
  if (a.steps != b.steps) return "steps";
  if (a.flag != b.flag) return "script error flag";
  // The real is compared by its bytes: equal NaNs match, and 0.0 differs from -0.0.
  if (a.vi != b.vi || a.vs != b.vs || a.vc != b.vc || std::memcmp(&a.vr, &b.vr, 8) != 0 ||
      std::memcmp(a.vt, b.vt, 16) != 0)
    return "variables";
  if (a.calls != b.calls) return "handler calls";
  return nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_InstallHooks();
  Setup();
  // Three control bytes come first: the kind of program, the stack sizes and the second step
  // limit.
  if (size < 3 || size > (1u << 16)) return 0;
  std::vector<u8> image;
  // The kinds are a whole file, raw code inside a well-formed file, and generated code inside one.
  if (data[0] % 3 == 0) image.assign(data + 3, data + size);
  else if (data[0] % 3 == 1) image = Wrap(data + 3, size - 3, data[1]);
  else { std::vector<u8> code = Generate(data + 3, size - 3); image = Wrap(code.data(), code.size(), data[1]); }
  // The second limit, 1 to 64, stops many programs midway, so the state at the cut is compared
  // too: 70 gives 7.
  u64 limits[2] = {20000, (u64)(data[2] % 64) + 1};
  for (u64 limit : limits) {
    // The same program on both executors: the fast loop against the plain opcode-matrix loop.
    Result fast, matrix;
    // Each executor has its own try, so a refusal by the first does not keep the second from
    // running.
    bool fastRefused = false, matrixRefused = false;
    try { fast = RunOne(image, QVMLoop::Fast, limit); } catch (const Refused&) { fastRefused = true; }
    try { matrix = RunOne(image, QVMLoop::Matrix, limit); } catch (const Refused&) { matrixRefused = true; }
    QVM_SetLoop(QVMLoop::Fast);
    // A refusal on one side only is a mismatch. When both refuse, neither Result was assigned, so
    // they are not compared.
    const char* differs = fastRefused != matrixRefused ? "refusal"
                          : fastRefused                  ? nullptr
                                                         : Difference(fast, matrix);
    if (differs) {
      std::fprintf(stderr, "MISMATCH in the %s, limit %llu: fast rc %d/%d pc %u/%u steps %llu dsp %u tsp %u | matrix rc %d/%d pc %u/%u steps %llu dsp %u tsp %u | vars %d/%d %d/%d %g/%g\n",
        differs, (unsigned long long)limit, fast.rc[0], fast.rc[1], fast.errorPc[0], fast.errorPc[1], (unsigned long long)fast.steps, fast.dsp, fast.tsp,
        matrix.rc[0], matrix.rc[1], matrix.errorPc[0], matrix.errorPc[1], (unsigned long long)matrix.steps, matrix.dsp, matrix.tsp, fast.vi, matrix.vi, fast.vs, matrix.vs, fast.vr, matrix.vr);
      std::abort();
    }
  }
  return 0;
}
