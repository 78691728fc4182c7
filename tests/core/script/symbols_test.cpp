/*
 * Registers script symbols of several kinds and checks the records, values and references that
 * come out of them. A lookup by name yields a symbol record, and the record's handler fills a
 * ScriptValue. Function handlers read their arguments through ScriptArgs, which takes them either
 * from a parsed call or from a table of callbacks. References resolved from a symbol are counted
 * until freed and turn empty when the symbol is removed. The tests that check the call log share
 * g_calls and clear it first.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "core/script/disasm.h"
#include "core/script/qvm.h"
#include "core/util/hash.h"
#include "tests/core/script/script_fixture.h"

namespace {

// One expected row of the symbol table. size is a byte count for the variables, but for functions
// it is the last number given at registration, such as 2 for IntFn.
struct Registered {
  const char* name;
  ScriptSymbolKind kind;
  ScriptValueType type;
  u32 bound;
  i32 size;
};

ScriptValue* Nothing(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, 0);
  return out;
}

}  // namespace

TEST_F(ScriptTest, RegistrationFillsTheSymbolRecords) {
  i32 i = 0, l = 0;
  i16 s = 0;
  i8 c = 0;
  f64 r = 0, rr = 0;
  char text[16] = "";
  // The 5 is user data, read back below as fn->userData; the -1 ends up in the record's size.
  Script_RegisterFunction("Fn", Nothing, 5, -1);
  Script_RegisterIntFunction("IntFn", Nothing, 0, 2);
  Script_RegisterRealFunction("RealFn", Nothing, 0, 1);
  Script_RegisterIntConstant("K", 42);
  Script_RegisterReal("R", &r);
  Script_BindInt("I", &i);
  Script_BindLong("L", &l);
  Script_BindShort("S", &s);
  Script_BindChar("C", &c);
  Script_BindReal("RR", &rr);
  Script_BindString("T", text, sizeof text);
  // bound is 1 for names made by a Script_Bind call and 0 for the rest, so R and RR differ in it
  // although both are 8-byte real variables. T takes its size from the buffer, 16 bytes.
  const Registered expected[] = {
      {"Fn", ScriptSymbolKind::Function, ScriptValueType::None, 0, -1},
      {"IntFn", ScriptSymbolKind::Function, ScriptValueType::Int, 0, 2},
      {"RealFn", ScriptSymbolKind::Function, ScriptValueType::Real, 0, 1},
      {"K", ScriptSymbolKind::Constant, ScriptValueType::Int, 0, 4},
      {"R", ScriptSymbolKind::Variable, ScriptValueType::Real, 0, 8},
      {"I", ScriptSymbolKind::Variable, ScriptValueType::Int, 1, 4},
      {"L", ScriptSymbolKind::Variable, ScriptValueType::Int, 1, 4},
      {"S", ScriptSymbolKind::Variable, ScriptValueType::Int, 1, 2},
      {"C", ScriptSymbolKind::Variable, ScriptValueType::Int, 1, 1},
      {"RR", ScriptSymbolKind::Variable, ScriptValueType::Real, 1, 8},
      {"T", ScriptSymbolKind::Variable, ScriptValueType::String, 1, 16},
  };
  for (const Registered& e : expected) {
    ScriptSymbol* symbol = nullptr;
    const char* stored = Script_FindSymbol(e.name, &symbol);
    ASSERT_NE(stored, nullptr) << e.name;
    EXPECT_STREQ(stored, e.name);
    // This compares addresses, not text: the lookup must return the very pointer that the record
    // holds.
    EXPECT_EQ(symbol->name, stored);
    EXPECT_EQ(symbol->kind, e.kind) << e.name;
    EXPECT_EQ(symbol->valueType, e.type) << e.name;
    EXPECT_EQ(symbol->bound, e.bound) << e.name;
    EXPECT_EQ(symbol->size, e.size) << e.name;
  }
  // The record is looked up once, before its context changes. Reading 9 through the same pointer
  // later shows that the change is made in place.
  ScriptSymbol* fn = nullptr;
  Script_FindSymbol("Fn", &fn);
  EXPECT_EQ(fn->userData, 5);
  Script_SetSymbolContext("Fn", 9);
  EXPECT_EQ(fn->userData, 9);
  EXPECT_EQ(CatchFatal([] { Script_SetSymbolContext("Nope", 1); }),
            "Script_SetSymbolContext(): Symbol not found: Nope");
  EXPECT_EQ(CatchFatal([] { Script_RegisterIntConstant("K", 1); }),
            "Symbol \"K\" already registered in hash table");
  EXPECT_EQ(CatchFatal([] { Script_UnregisterSymbol("Nope"); }), "Undefined symbol: 'Nope'");
  Script_Unbind("I");
  // The second argument may be null when a caller just wants to know whether the name exists.
  EXPECT_EQ(Script_FindSymbol("I", nullptr), nullptr);
  EXPECT_NE(Script_GetSymbolTable(), nullptr);
}

TEST_F(ScriptTest, GettersFillAllThreeForms) {
  // Negative values show that the sign survives widening: -300 does not fit in 8 bits, and -100
  // must not come back as 156. The real -2.9 reads as the integer -2, cut toward zero and not
  // rounded down to -3.
  i32 i = -5;
  i16 s = -300;
  i8 c = -100;
  f64 r = -2.9;
  char text[8] = "hey";
  Script_BindInt("i", &i);
  Script_BindShort("s", &s);
  Script_BindChar("c", &c);
  Script_BindReal("r", &r);
  Script_BindString("t", text, sizeof text);
  Script_RegisterIntConstant("k", 12);
  struct Case {
    const char* name;
    i32 i;
    f64 r;
    const char* s;
  };
  const Case cases[] = {{"i", -5, -5.0, ""},   {"s", -300, -300.0, ""}, {"c", -100, -100.0, ""},
                        {"r", -2, -2.9, ""},   {"t", 0, 0.0, "hey"},    {"k", 12, 12.0, ""}};
  for (const Case& e : cases) {
    ScriptSymbol* symbol = nullptr;
    Script_FindSymbol(e.name, &symbol);
    // The value starts with junk in all three fields, so a handler that left one of them unset
    // would fail the checks below. A number must also give an empty string, not null.
    ScriptValue v{123, 4.5, nullptr};
    const ScriptValue* got = symbol->handler(&v, symbol->userData, nullptr);
    EXPECT_EQ(got->intValue, e.i) << e.name;
    EXPECT_DOUBLE_EQ(got->realValue, e.r) << e.name;
    EXPECT_STREQ(got->stringValue, e.s) << e.name;
  }
  // The handler reads the variable when it is asked, so a change made after binding shows up.
  r = 2.9;
  EXPECT_EQ(Int("r"), 2);
  // Values outside the i32 range are clamped to its nearest limit.
  EXPECT_EQ(Script_RealToInt(1e300), INT32_MAX);
  EXPECT_EQ(Script_RealToInt(-1e300), INT32_MIN);
}

TEST_F(ScriptTest, BuiltInSymbols) {
  // The factors give each name its own decimal digit, so a wrong constant shows in the sum: 1 + 1
  // * 10 + 0 + 0 = 11, and below 0 + 1 * 10 + 2 * 100 = 210.
  EXPECT_EQ(Int("TRUE + ON * 10 + FALSE + OFF"), 11);
  EXPECT_EQ(Int("SCRIPT_WARNINGLEVEL_NO_WARNINGS + SCRIPT_WARNINGLEVEL_NORMAL * 10 + "
                "SCRIPT_WARNINGLEVEL_HIGH * 100"),
            210);
  EXPECT_EQ(Script_GetWarningLevel(), 1);
  EXPECT_EQ(Int("_Script_SetWarningLevel(2)"), 0);
  EXPECT_EQ(Script_GetWarningLevel(), 2);
  EXPECT_FALSE(Script_IsBreakRequested());
  // Naming BreakScript without parentheses is enough to raise the break request, which then stays
  // up until it is cleared.
  EXPECT_EQ(Int("BreakScript"), 0);
  EXPECT_TRUE(Script_IsBreakRequested());
  Script_ClearBreak();
  EXPECT_FALSE(Script_IsBreakRequested());
  EXPECT_EQ(Script_GetLineBufferSize(), 2048u);
  EXPECT_EQ(Script_GetMaxCallArgs(), 8192u);
  // Start-up also installs the disassembler's column of the opcode matrix.
  QVMListing listing{nullptr, nullptr, 0, 7};
  EXPECT_EQ(QVM_CallOpcodeHandler(QVM_NOP, QVM_SLOT_DISASSEMBLE, &listing, nullptr), 1);
  EXPECT_EQ(listing.pc, 8u);
}

TEST_F(ScriptTest, WarningLevelStack) {
  // A push saves the current level and sets the new one. 256 pushes fill the stack; the next one
  // is fatal and must leave the depth alone, or the pops below would not line up.
  for (int n = 0; n < 256; ++n) Script_PushWarningLevel(n % 3);
  EXPECT_EQ(CatchFatal([] { Script_PushWarningLevel(0); }), "Script: Stack underflow.");
  for (int n = 0; n < 255; ++n) Script_PopWarningLevel();
  EXPECT_EQ(Script_GetWarningLevel(), 0);  // the level the first push set
  Script_PopWarningLevel();
  EXPECT_EQ(Script_GetWarningLevel(), 1);  // the initial level
  EXPECT_EQ(CatchFatal([] { Script_PopWarningLevel(); }), "Script: Stack overflow.");
}

TEST_F(ScriptTest, ErrorsAreFatalAtLevelOneAndQuietAtLevelZero) {
  // The error flag is raised at both levels. It is cleared in between so that the last check
  // cannot pass on the flag left by the first error.
  EXPECT_EQ(CatchFatal([] { Script_Error("Bad thing in line %d", 7); }), "Bad thing in line 7");
  EXPECT_TRUE(Script_GetErrorFlag());
  Script_ClearErrorFlag();
  Script_SetWarningLevelValue(0);
  EXPECT_EQ(CatchFatal([] { Script_Error("Bad thing in line %d", 7); }), "<no fatal error>");
  EXPECT_TRUE(Script_GetErrorFlag());
}

TEST_F(ScriptTest, UnregisteringEmptiesReferences) {
  i32 x = 1;
  Script_BindInt("x", &x);
  ScriptSymbolRef* a = Script_ResolveSymbolRef("x");
  ScriptSymbolRef* b = Script_ResolveSymbolRef("x");
  EXPECT_EQ(Script_ResolveSymbolRef("missing"), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->symbol, nullptr);
  // The failed lookup of "missing" took no reference, so the count is 2 and not 3.
  EXPECT_EQ(Script_GetSymbolRefCount(), 2u);
  Script_Unbind("x");
  EXPECT_EQ(a->symbol, nullptr);
  EXPECT_EQ(b->symbol, nullptr);
  // Binding the name again makes a new symbol. Old references do not attach to it, but new ones
  // can be resolved, as the loop below does.
  Script_BindInt("x", &x);
  EXPECT_EQ(a->symbol, nullptr);  // stays empty
  Script_FreeSymbolRef(a);
  Script_FreeSymbolRef(b);
  Script_FreeSymbolRef(b);  // a second free changes nothing
  EXPECT_EQ(Script_GetSymbolRefCount(), 0u);
  EXPECT_EQ(Script_GetSymbolRefPeak(), 2u);

  // More than one block of references.
  std::vector<ScriptSymbolRef*> refs;
  for (int n = 0; n < 1500; ++n) refs.push_back(Script_ResolveSymbolRef("x"));
  EXPECT_EQ(Script_GetSymbolRefCount(), 1500u);
  for (ScriptSymbolRef* r : refs) Script_FreeSymbolRef(r);
  // The peak follows the largest number in use at one time, not the total handed out: 1500, not
  // 1502.
  EXPECT_EQ(Script_GetSymbolRefPeak(), 1500u);
}

TEST_F(ScriptTest, ShutdownWarnsAboutReferencesStillInUse) {
  i32 x = 0;
  Script_BindInt("x", &x);
  ScriptSymbolRef* stale = Script_ResolveSymbolRef("x");
  Script_ResolveSymbolRef("x");
  // Two references are still held here, one of them without a pointer kept. Shutdown reports them
  // in a single warning that carries the count.
  Script_Shutdown();
  ASSERT_EQ(errors_.Warnings().size(), 1u);
  EXPECT_EQ(errors_.Warnings()[0], "Warning:\n\n2 script symbol references not deallocated.");
  Script_Init();
  Script_FreeSymbolRef(stale);  // its block went with the shutdown: ignored
  EXPECT_EQ(Script_GetSymbolRefCount(), 0u);
}

namespace {

std::vector<std::string> g_calls;
i32 g_asked[4];

// Asks for argument 5, which no test call supplies, and stores what each getter returns. The
// result encodes which of the first two arguments exist: 1 for one argument, 11 for two, 0 for
// none.
ScriptValue* TestOp(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  char buffer[4];
  g_asked[0] = Script_GetIntArg(args, 5);
  g_asked[1] = static_cast<i32>(Script_GetRealArg(args, 5));
  g_asked[2] = Script_GetStringArg(args, 5, buffer, sizeof buffer)[0];
  g_asked[3] = Script_GetArgLine(args, 5);
  ScriptValue_SetInt(out, Script_HasArg(args, 0) + Script_HasArg(args, 1) * 10);
  return out;
}

// The index is logged and also added to the result, so a test can tell which argument was asked
// for: index 1 gives 41.
i32 OpInt(const ScriptArgs*, u32 i) { g_calls.push_back("int" + std::to_string(i)); return 40 + static_cast<i32>(i); }
f64 OpReal(const ScriptArgs*, u32 i) { g_calls.push_back("real" + std::to_string(i)); return 0.5; }
void OpString(const ScriptArgs*, u32, char* buffer, u32 size) {
  g_calls.push_back("string");
  // snprintf cuts the text to the caller's buffer: with 4 bytes, "abc" and the terminator remain.
  std::snprintf(buffer, size, "%s", "abcdefgh");
}
i32 OpLine(const ScriptArgs*, u32) { return 77; }
const ScriptArgOps kTestOps = {OpInt, OpReal, OpString, OpLine};

}  // namespace

TEST_F(ScriptTest, MissingArgumentsReadAsEmptyWithoutEvaluation) {
  Script_RegisterFunction("Probe", TestOp, 0, 0);
  Script_RegisterFunction("Count", [](ScriptValue* out, ScriptUserData, const ScriptArgs*) {
    g_calls.push_back("Count");
    ScriptValue_SetInt(out, 1);
    return out;
  }, 0, 0);
  g_calls.clear();
  // Probe tests for the presence of its argument without reading it, so Count never runs and
  // g_calls stays empty.
  EXPECT_EQ(Int("Probe(Count)"), 1);
  EXPECT_EQ(g_asked[0], 0);
  EXPECT_EQ(g_asked[1], 0);
  EXPECT_EQ(g_asked[2], 0);
  EXPECT_EQ(g_asked[3], 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(Script_GetErrorFlag());
  EXPECT_EQ(Int("Probe"), 0);
}

TEST_F(ScriptTest, ArgumentSourceIsPluggable) {
  // Builds by hand the record that a machine call would pass. In this mode the getters go through
  // the ops table, so no script has to run.
  ScriptArgs args;
  args.count = 2;
  args.mode = ScriptArgsMode::VirtualMachine;
  args.ops = &kTestOps;
  char buffer[4];
  g_calls.clear();
  EXPECT_EQ(Script_GetIntArg(&args, 1), 41);
  EXPECT_DOUBLE_EQ(Script_GetRealArg(&args, 0), 0.5);
  EXPECT_STREQ(Script_GetStringArg(&args, 0, buffer, sizeof buffer), "abc");
  EXPECT_EQ(Script_GetArgLine(&args, 0), 77);
  EXPECT_EQ(Script_GetIntArg(&args, 2), 0);  // beyond the count: the source is not asked
  // OpLine writes no log entry, so three names are expected from the four requests that reached
  // the source.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"int1", "real0", "string"}));
  // A machine-mode record without a source reads as empty.
  args.ops = nullptr;
  EXPECT_EQ(Script_GetIntArg(&args, 0), 0);
  EXPECT_STREQ(Script_GetStringArg(&args, 0, buffer, sizeof buffer), "");
}
