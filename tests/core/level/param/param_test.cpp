/*
 * Tests the parameter type table, the declaration lists built on it, task notes and enumeration
 * lists. Constant argument lists take the place of parsed script calls, so a ParamCursor can feed
 * chosen values straight to the Parse operation of a type. Values then go through Store, Load and
 * ToText, and the results are compared by bytes and by text. The type and event tables are global
 * and have a fixed size, so the fixture starts the modules in order of dependence and shuts them
 * down in reverse, and tests undefine the types they add.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/math.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "tests/support/fatal.h"

namespace {

// A test-side argument source: the call's arguments given as constant values.
using ArgValue = std::variant<i32, f64, std::string>;

struct ConstArgs {
  // Has to stay the first member, because ValueOf turns a pointer to it back into a pointer to the
  // whole ConstArgs.
  ScriptArgs args;
  std::vector<ArgValue> values;
};

// Valid only for arguments made by Call. The index is not checked here, so the count in args has
// to match the vector's size.
const ArgValue& ValueOf(const ScriptArgs* a, u32 i) {
  return reinterpret_cast<const ConstArgs*>(a)->values[i];
}

// A real is converted by the script's own Script_RealToInt, so rounding follows the script rules.
// Text gives 0.
i32 ConstInt(const ScriptArgs* a, u32 i) {
  const ArgValue& v = ValueOf(a, i);
  if (auto* p = std::get_if<i32>(&v)) return *p;
  if (auto* p = std::get_if<f64>(&v)) return Script_RealToInt(*p);
  return 0;
}
f64 ConstReal(const ScriptArgs* a, u32 i) {
  const ArgValue& v = ValueOf(a, i);
  if (auto* p = std::get_if<i32>(&v)) return *p;
  if (auto* p = std::get_if<f64>(&v)) return *p;
  return 0.0;
}
// The text is cut to size - 1 characters and terminated, and a number gives an empty string.
void ConstString(const ScriptArgs* a, u32 i, char* buffer, u32 size) {
  const ArgValue& v = ValueOf(a, i);
  const std::string* s = std::get_if<std::string>(&v);
  snprintf(buffer, size, "%s", s ? s->c_str() : "");
}
i32 ConstLine(const ScriptArgs*, u32) { return 0; }
// The order matters: integer, real, string, then line.
const ScriptArgOps kConstOps = {ConstInt, ConstReal, ConstString, ConstLine};

// The arguments of a Task_New call: id, type and instance name, then `params`.
struct Call {
  // Cursors point into this storage, so a Call has to outlive the cursors made from it.
  ConstArgs storage;
  explicit Call(std::vector<ArgValue> params) {
    storage.values = {ArgValue(i32(-1)), ArgValue(std::string("T")), ArgValue(std::string("t"))};
    for (auto& p : params) storage.values.push_back(p);
    // Taken after the pushes so that it covers the three leading arguments: one parameter gives a
    // count of 4.
    storage.args.count = u32(storage.values.size());
    storage.args.mode = ScriptArgsMode::Tree;
    storage.args.ops = &kConstOps;
  }
  // The cursor begins at index 3, on the first parameter. File and line serve only the error
  // message for missing arguments.
  ParamCursor Cursor(const char* file = "LOCAL:objects.qsc", u32 line = 0) {
    return ParamCursor{3, &storage.args, file, line};
  }
};

class ParamTest : public ::testing::Test {
 protected:
  // Standard parameter types need the table from ParamTypes_Init, and the enumeration types come
  // later because their parents are standard types such as Int32.
  void SetUp() override {
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    QTaskNote_InitTable();
    EnumParamTypes_Init();
  }
  // Runs in the reverse order of SetUp, so each module is shut down while those it builds on still
  // work. Warnings are checked last to include the ones raised by the shutdown itself.
  void TearDown() override {
    EnumParamTypes_Shutdown();
    QTaskNote_FreeAll();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    // Nothing left behind: no task type, event or symbol reference.
    EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
  }
  ErrorCatcher catcher;
};

std::string Text(void* field, i32 type, u32 capacity = 512) {
  // Zero filled because ToText appends to the text already in the buffer, which here has to be
  // empty.
  std::vector<char> buffer(capacity, 0);
  ParamToText out{0, buffer.data(), capacity};
  ParamType_ToText(field, type, &out);
  return buffer.data();
}

// An undefined type is u32(-1) and becomes -1 here, which the callers can recognise as a negative
// id.
i32 Id(u32 (*getter)()) { return i32(getter()); }

// Parse, cursor advance, size, store, load and to-text of one value per case.
TEST_F(ParamTest, ParseStoreLoadToTextPerType) {
  const f32 halfPi = f32(kMathHalfPi);
  Mat3 m;
  // The expected matrix and quaternion come from the same angles as the arguments, so the byte
  // comparison checks that the three values arrive in the right order and as 32-bit floats.
  Mat3_FromAngles(m, 0.5f, 0.25f, halfPi);
  Quat q;
  Quat_FromAngles(q, 0.5f, 0.25f, halfPi);
  std::vector<ArgValue> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(f64(i) + 0.5);
  const std::string elevenText =
      "0.500000, 1.500000, 2.500000, 3.500000, 4.500000, 5.500000, 6.500000, 7.500000, "
      "8.500000, 9.500000, 10.500000";

  struct Case {
    const char* name;
    i32 type;
    std::vector<ArgValue> args;
    // How far the cursor moves. It can differ from what the field holds: three angles fill a
    // 40-byte matrix.
    u32 args_read;
    // Bytes written by Store. For strings this is the length with the terminator, so "hello" takes
    // 6 although its field has room for 16.
    u32 size;
    std::string text;  // "-" for no text
    // Looks at the raw field after Parse; null where size and text say enough.
    std::function<void(u8*)> check;
  };
  // Types derived from another one, such as RGB or PitchGraph, get the same expectations as their
  // base, which shows that they inherited its operations. Long strings show the limits: 300
  // characters become 255 and a terminator in String256, and 2000 become 1023 and a terminator in
  // VarString.
  const std::vector<Case> cases = {
      {"Int32", Id(ParamType_GetInt32), {i32(-123456)}, 1, 4, "-123456",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<i32*>(f), -123456); }},
      {"Int16 keeps the low 16 bits", Id(ParamType_GetInt16), {i32(65535)}, 1, 2, "-1",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<i16*>(f), -1); }},
      {"bool8 keeps the low 8 bits", Id(ParamType_GetBool8), {i32(256)}, 1, 1, "0",
       [](u8* f) { EXPECT_EQ(f[0], 0); }},
      {"PushButton as bool8", Id(ParamType_GetPushButton), {i32(1)}, 1, 1, "1",
       [](u8* f) { EXPECT_EQ(f[0], 1); }},
      {"Bitfield as Int32", i32(ParamType_FindByName("Bitfield")), {i32(0x50)}, 1, 4, "80",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<i32*>(f), 0x50); }},
      {"Real32", Id(ParamType_GetReal32), {1.5}, 1, 4, "1.500000",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<f32*>(f), 1.5f); }},
      {"Degrees stays as written", Id(ParamType_GetDegrees), {i32(90)}, 1, 4, "90.000000",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<f32*>(f), 90.0f); }},
      {"Angle", Id(ParamType_GetAngle), {0.25}, 1, 4, "0.250000",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<f32*>(f), 0.25f); }},
      {"Real64", Id(ParamType_GetReal64), {0.1}, 1, 8, "0.100000",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<f64*>(f), 0.1); }},
      {"Real32x3", Id(ParamType_GetReal32x3), {1.0, 2.0, -3.0}, 3, 12,
       "1.000000, 2.000000, -3.000000",
       [](u8* f) {
         auto* v = reinterpret_cast<f32*>(f);
         EXPECT_EQ(v[0], 1.0f);
         EXPECT_EQ(v[2], -3.0f);
       }},
      {"RGB as Real32x3", Id(ParamType_GetRGB), {0.5, 1.0, 2.0}, 3, 12,
       "0.500000, 1.000000, 2.000000", nullptr},
      {"Real64x3", Id(ParamType_GetReal64x3), {1e9, 0.5, -2.0}, 3, 24,
       "1000000000.000000, 0.500000, -2.000000",
       [](u8* f) { EXPECT_EQ(reinterpret_cast<f64*>(f)[0], 1e9); }},
      {"ObjectPos as Real64x3", Id(ParamType_GetObjectPos), {4096.0, 8192.0, 1.0}, 3, 24,
       "4096.000000, 8192.000000, 1.000000", nullptr},
      {"Real32x9 builds the matrix", Id(ParamType_GetReal32x9), {0.5, 0.25, f64(halfPi)}, 3, 40,
       "-",
       [m](u8* f) { EXPECT_EQ(std::memcmp(f, &m, sizeof m), 0); }},
      {"Quat32 builds the quaternion", i32(ParamType_FindByName("Quat32")),
       {0.5, 0.25, f64(halfPi)}, 3, 20, "0.500000, 0.250000, 1.570796",
       [q](u8* f) { EXPECT_EQ(std::memcmp(f, &q, sizeof q), 0); }},
      {"GraphEnvelope reads eleven", i32(ParamType_FindByName("GraphEnvelope")), eleven, 11, 44,
       elevenText, [](u8* f) { EXPECT_EQ(reinterpret_cast<f32*>(f)[10], 10.5f); }},
      {"PitchGraph as GraphEnvelope", i32(ParamType_FindByName("PitchGraph")), eleven, 11, 44,
       elevenText, nullptr},
      {"String16", Id(ParamType_GetString16), {std::string("hello")}, 1, 6, "hello",
       [](u8* f) { EXPECT_STREQ(reinterpret_cast<char*>(f), "hello"); }},
      {"String16 cut to 15", Id(ParamType_GetString16), {std::string("0123456789abcdefXYZ")}, 1,
       16, "0123456789abcde",
       [](u8* f) { EXPECT_STREQ(reinterpret_cast<char*>(f), "0123456789abcde"); }},
      {"String32", Id(ParamType_GetString32), {std::string("weapon")}, 1, 7, "weapon", nullptr},
      {"String256", Id(ParamType_GetString256), {std::string(300, 'x')}, 1, 256,
       std::string(255, 'x'), nullptr},
      {"ScriptFile as String256", Id(ParamType_GetScriptFile), {std::string("LOCAL:a.qsc")}, 1,
       12, "LOCAL:a.qsc", nullptr},
      {"VarString", Id(ParamType_GetVarString), {std::string("Door_12.isOpen")}, 1, 15, "",
       [](u8* f) { EXPECT_STREQ(*reinterpret_cast<char**>(f), "Door_12.isOpen"); }},
      {"VarString empty holds null", Id(ParamType_GetVarString), {std::string("")}, 1, 1, "",
       [](u8* f) { EXPECT_EQ(*reinterpret_cast<char**>(f), nullptr); }},
      {"VarString reads at most 1023", Id(ParamType_GetVarString), {std::string(2000, 'y')}, 1,
       1024, "", nullptr},
      {"DropDownCombo as VarString", Id(ParamType_GetDropDownCombo), {std::string("AK47")}, 1, 5,
       "", nullptr},
      {"LevelExpression heap text", i32(ParamType_FindByName("LevelExpression")),
       {std::string("this.nTick > 30")}, 1, 16, "this.nTick > 30", nullptr},
  };

  const i32 varString = Id(ParamType_GetVarString);
  const i32 levelExpression = ParamType_FindByName("LevelExpression");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name that ParamType_FindByName does not know gives -1, which must not be used as an index
    // into the type table.
    ASSERT_GE(c.type, 0);
    const ParamTypeRecord* rec = ParamType_GetRecord(c.type);
    // In these types the field holds a pointer to a heap copy. The parent test catches
    // DropDownCombo, which derives from VarString.
    const bool heap = c.type == varString || rec->parent == varString || c.type == levelExpression;

    // Big enough for String256 and aligned for 64-bit reals and pointers. It starts as zeros
    // because parsing a heap text releases the pointer already held in the field.
    alignas(8) u8 field[256] = {};
    Call call(c.args);
    ParamCursor cursor = call.Cursor();
    ParamType_Parse(field, c.type, &cursor);
    // Parsing starts at index 3, so three values leave the cursor at 6.
    EXPECT_EQ(cursor.next, 3 + c.args_read);
    EXPECT_EQ(ParamType_GetArgCount(field, c.type), c.args_read);
    EXPECT_EQ(ParamType_GetSize(field, c.type), c.size);
    if (c.check) c.check(field);
    if (c.text != "-") {
      EXPECT_EQ(Text(field, c.type), c.text);
    }

    // Store writes exactly Size bytes; Load of them gives a field that stores the same.
    std::vector<u8> stored(c.size + 8, 0xAB);
    ParamType_Store(field, c.type, stored.data());
    // The buffer has eight marker bytes after the expected size, and a changed marker means that
    // Store wrote too much.
    EXPECT_EQ(stored[c.size], 0xAB) << "Store wrote past Size";
    alignas(8) u8 copy[256] = {};
    ParamType_Load(copy, c.type, stored.data());
    std::vector<u8> again(c.size + 8, 0xAB);
    ParamType_Store(copy, c.type, again.data());
    // Equal vectors mean that the loaded copy stores the same bytes and that both calls left the
    // markers alone.
    EXPECT_EQ(stored, again);
    if (!heap) {
      // Heap types are left out because field and copy hold different pointers to equal text.
      EXPECT_EQ(std::memcmp(field, copy, c.size), 0);
    }
    if (heap) {
      // Field and copy each own a block, so both are released.
      Mem_Free(*reinterpret_cast<char**>(field));
      Mem_Free(*reinterpret_cast<char**>(copy));
    }
  }
}

TEST_F(ParamTest, VarStringEmptyStoresTheEmptyText) {
  char* field = nullptr;
  Call call({std::string("")});
  ParamCursor cursor = call.Cursor();
  ParamType_Parse(&field, Id(ParamType_GetVarString), &cursor);
  EXPECT_EQ(field, nullptr);
  char out[4] = {'x', 'x', 'x', 'x'};
  // A null pointer is stored as a single terminator, so the second byte keeps its old value.
  ParamType_Store(&field, Id(ParamType_GetVarString), out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 'x');
  // Loading the empty text over a held copy frees it and keeps null.
  field = static_cast<char*>(Mem_Alloc(4, 4));
  std::strcpy(field, "abc");
  ParamType_Load(&field, Id(ParamType_GetVarString), "");
  EXPECT_EQ(field, nullptr);
}

// Counts live blocks to show who owns the text: the field has one copy at a time, and a new Parse
// or Load frees the old one first or reuses it.
TEST_F(ParamTest, VarStringParsedTwiceLeaksNothing) {
  const u32 before = Mem_GetLiveBlockCount();
  char* field = nullptr;
  for (const char* text : {"first", "second value"}) {
    Call call({std::string(text)});
    ParamCursor cursor = call.Cursor();
    ParamType_Parse(&field, Id(ParamType_GetVarString), &cursor);
    // After the second round the count is still one above the start, so the block for "first" is
    // gone.
    EXPECT_EQ(Mem_GetLiveBlockCount(), before + 1);
  }
  EXPECT_STREQ(field, "second value");
  ParamType_Load(&field, Id(ParamType_GetVarString), "loaded");
  EXPECT_EQ(Mem_GetLiveBlockCount(), before + 1);
  Mem_Free(field);
  EXPECT_EQ(Mem_GetLiveBlockCount(), before);
}

TEST_F(ParamTest, FixedStringLoadIsBoundedByTheField) {
  // A source of 20 bytes with no terminator: Load reads at most 15 and terminates.
  std::vector<char> src(20, 'z');
  struct {
    char text[16];
    char guard[4];
  } field;
  // The whole struct is filled so that a write past the 16 bytes of text would show up in guard.
  std::memset(&field, 'g', sizeof field);
  ParamType_Load(field.text, Id(ParamType_GetString16), src.data());
  EXPECT_EQ(std::string(field.text), std::string(15, 'z'));
  EXPECT_EQ(std::string(field.guard, 4), "gggg");
}

TEST_F(ParamTest, ToTextAppendsAndIsCutToItsCapacity) {
  i32 value = 1234567;
  char buffer[8] = "a=";
  ParamToText out{0, buffer, sizeof buffer};
  // The two characters already present leave room for five digits and the terminator in eight
  // bytes, so the last two digits are dropped.
  ParamType_ToText(&value, Id(ParamType_GetInt32), &out);
  EXPECT_STREQ(buffer, "a=12345");
}

TEST_F(ParamTest, TooFewParametersNamesLineAndFile) {
  struct Case {
    i32 type;
    std::vector<ArgValue> args;
  };
  // Two cases stop one value short, with two of three and ten of eleven, and the other two have no
  // parameters at all.
  const std::vector<Case> cases = {
      {Id(ParamType_GetReal32x3), {1.0, 2.0}},
      {Id(ParamType_GetInt32), {}},
      {i32(ParamType_FindByName("GraphEnvelope")), std::vector<ArgValue>(10, 1.0)},
      {Id(ParamType_GetVarString), {}},
  };
  for (const Case& c : cases) {
    alignas(8) u8 field[64] = {};
    Call call(c.args);
    ParamCursor cursor = call.Cursor("LOCAL:mission/objects.qsc", 12);
    EXPECT_EQ(CatchFatal([&] { ParamType_Parse(field, c.type, &cursor); }),
              "Too few parameters in line 12 of file 'LOCAL:mission/objects.qsc'");
    // The number of arguments is checked before any is taken, so a failed parse leaves the cursor
    // where it was.
    EXPECT_EQ(cursor.next, 3u);
  }
}

TEST_F(ParamTest, EmptyHandlerSlotIsFatalNamingTheType) {
  alignas(8) u8 field[80] = {};
  Call call({i32(1)});
  ParamCursor cursor = call.Cursor();
  // An operation without a handler ends in a fatal error that names the type, not in a call
  // through a null pointer.
  EXPECT_EQ(CatchFatal([&] { ParamType_Parse(field, Id(ParamType_GetGraph), &cursor); }),
            "Parameter type \"Graph\" has no Parse operation");
  EXPECT_EQ(CatchFatal([&] {
              ParamType_Parse(field, ParamType_FindByName("QTaskNote"), &cursor);
            }),
            "Parameter type \"QTaskNote\" has no Parse operation");
  // Graph's other operations are present and do nothing; its size is 0.
  EXPECT_EQ(ParamType_GetSize(field, Id(ParamType_GetGraph)), 0u);
  // No type is defined under this id in the test, and the id itself is checked before a handler is
  // looked up.
  EXPECT_EQ(CatchFatal([&] { ParamType_Parse(field, 63, &cursor); }),
            "Undefined parameter type.");

  // Once the graph module installs its parse, the call goes through.
  static int parsed = 0;
  // The handler has to be a plain function pointer, so the lambda captures nothing and counts in a
  // static. It also has to move the cursor itself, here from 3 to 4.
  ParamType_SetHandler(Id(ParamType_GetGraph), ParamTypeEvent_Parse(),
                       [](void*, void* p) { ++parsed; static_cast<ParamCursor*>(p)->next += 1; });
  ParamType_Parse(field, Id(ParamType_GetGraph), &cursor);
  EXPECT_EQ(parsed, 1);
  EXPECT_EQ(cursor.next, 4u);
}

// These three are never called. The tests compare their addresses to see which handler a record
// holds.
void HandlerA(void*, void*) {}
void HandlerB(void*, void*) {}
void HandlerC(void*, void*) {}

TEST_F(ParamTest, SetHandlerReachesEveryDerivedTypeEvenOverItsOwn) {
  const i8 parse = ParamTypeEvent_Parse();
  const i32 base = ParamType_Define("Base", -1);
  ParamType_SetHandler(base, parse, HandlerA);
  const i32 child = ParamType_Define("Child", base);
  const i32 grand = ParamType_Define("Grand", child);
  // Defining a type copies the parent's handlers, so HandlerA passes from Base through Child to
  // Grand.
  EXPECT_EQ(ParamType_GetRecord(grand)->handlers[parse], HandlerA);

  ParamType_SetHandler(child, parse, HandlerB);  // the child's own
  // A change spreads downwards only, so the base keeps its own handler.
  EXPECT_EQ(ParamType_GetRecord(base)->handlers[parse], HandlerA);
  EXPECT_EQ(ParamType_GetRecord(grand)->handlers[parse], HandlerB);

  ParamType_SetHandler(base, parse, HandlerC);  // overrides the child's own as well
  EXPECT_EQ(ParamType_GetRecord(child)->handlers[parse], HandlerC);
  EXPECT_EQ(ParamType_GetRecord(grand)->handlers[parse], HandlerC);

  // A type defined now copies the current record; the name and parent are its own.
  const i32 late = ParamType_Define("Late", child);
  EXPECT_EQ(ParamType_GetRecord(late)->handlers[parse], HandlerC);
  EXPECT_STREQ(ParamType_GetName(late), "Late");
  EXPECT_EQ(ParamType_GetRecord(late)->parent, child);

  // The standard derived types follow Real32.
  const i32 real32 = Id(ParamType_GetReal32);
  // This alters a standard type, which does no harm to later tests because the fixture defines the
  // standard types anew for each one.
  ParamType_SetHandler(real32, ParamTypeEvent_ToText(), HandlerA);
  EXPECT_EQ(ParamType_GetRecord(Id(ParamType_GetAngle))->handlers[ParamTypeEvent_ToText()],
            HandlerA);
  EXPECT_EQ(ParamType_GetRecord(Id(ParamType_GetDegrees))->handlers[ParamTypeEvent_ToText()],
            HandlerA);
  EXPECT_EQ(
      ParamType_GetRecord(Id(ParamType_GetEnumReal32))->handlers[ParamTypeEvent_ToText()],
      HandlerA);

  // Derived types go before their parents, so no record is left with a parent id that is free.
  for (i32 id : {late, grand, child, base}) ParamType_Undefine(id);
}

TEST_F(ParamTest, PropagationStopsOnACycleFromAReusedId) {
  // Base's id is freed and taken by a type whose parent is Base's old child: the two records
  // now name each other as parent.
  const i8 parse = ParamTypeEvent_Parse();
  const i32 base = ParamType_Define("Base", -1);
  const i32 child = ParamType_Define("Child", base);
  ParamType_Undefine(base);
  const i32 reused = ParamType_Define("Reused", child);
  // The test depends on a freed id being given out again. With a different id the two records
  // would not name each other and there would be no cycle to stop on.
  ASSERT_EQ(reused, base);
  // The walk goes from child to reused, whose parent is child, and from there back to child, whose
  // parent number is now the id of reused. It has to notice that it has been there already.
  ParamType_SetHandler(child, parse, HandlerA);
  EXPECT_EQ(ParamType_GetRecord(reused)->handlers[parse], HandlerA);
  ParamType_Undefine(reused);
  ParamType_Undefine(child);
}

TEST_F(ParamTest, TablesFullAreFatal) {
  std::vector<i32> ids;
  // The loop has no exit of its own and ends when the fatal error leaves it, so ids holds the
  // definitions that succeeded.
  EXPECT_EQ(CatchFatal([&] {
              for (;;) ids.push_back(ParamType_Define("Filler", -1));
            }),
            "Unable to allocate parameter type");
  // 26 standard and 5 enumeration types are in use already.
  EXPECT_EQ(ids.size(), size_t(kParamTypeMax - 31));
  // The filler types have to go because the table is global and would stay full for the next test.
  for (i32 id : ids) ParamType_Undefine(id);

  std::vector<i8> events;
  EXPECT_EQ(CatchFatal([&] {
              for (;;) events.push_back(ParamTypeEvent_Allocate());
            }),
            "Unable to allocate parameter event");
  // Six events, 0 to 5, belong to the standard operations, so the first free one is 6.
  EXPECT_EQ(events.size(), size_t(kParamTypeEventMax - 6));
  EXPECT_EQ(events.front(), 6);
  for (i8 e : events) ParamTypeEvent_Free(e);
}

TEST_F(ParamTest, EventIdsAndShutdown) {
  EXPECT_EQ(ParamTypeEvent_ToText(), 0);
  EXPECT_EQ(ParamTypeEvent_Parse(), 1);
  EXPECT_EQ(ParamTypeEvent_Store(), 2);
  EXPECT_EQ(ParamTypeEvent_Load(), 3);
  EXPECT_EQ(ParamTypeEvent_Size(), 4);
  EXPECT_EQ(ParamTypeEvent_ArgCount(), 5);
  // These are task events, numbered apart from the operations above. They get 32 and 33, the first
  // numbers given out after the task system starts.
  EXPECT_EQ(ParamEvent_GetDeclarations(), 32);
  EXPECT_EQ(ParamEvent_LevelLoaded(), 33);
  EXPECT_TRUE(QTaskEvent_IsInUse(32));

  // The same order as in TearDown: enumeration types before the standard types they derive from,
  // and the table last.
  EnumParamTypes_Shutdown();
  ParamTypes_UndefineStandard();
  ParamTypes_Shutdown();
  // In a signed byte 255 is -1, the mark of an operation that is not allocated. Task events are
  // compared with 255 and types with u32(-1).
  EXPECT_EQ(ParamTypeEvent_Parse(), i8(255));
  EXPECT_EQ(ParamEvent_LevelLoaded(), 255);
  EXPECT_FALSE(QTaskEvent_IsInUse(32));
  EXPECT_EQ(ParamType_GetInt32(), u32(-1));
  EXPECT_EQ(ParamType_FindByName("Int32"), -1);
  // Back to the fixture's state for TearDown.
  ParamTypes_Init();
  ParamTypes_DefineStandard();
  EnumParamTypes_Init();
}

// ---- declarations ----

struct Sample {
  // Comes first because the code casts between QTask and Sample, and offsets are added to the
  // address of the task.
  QTask task;
  i32 count;
  f32 pos[3];
  char name[16];
  u8 flag;
  // Heap text owned by the task; Sample_Delete frees it.
  char* text;
};

struct Derived {
  // With the parent at the start, offsets declared for Sample also hold in Derived, so a grown
  // list can keep the old entries.
  Sample base;
  i16 extra;
};

TEST_F(ParamTest, DeclarationsGrowWithTheParentsFirstAndOverflowIsFatal) {
  Sample s{};
  ParamList* list = ParamList_Create(3);
  Param_Declare(list, &s, &s.count, Id(ParamType_GetInt32), 7, nullptr);
  Param_Declare(list, &s, &s.pos, Id(ParamType_GetReal32x3), 7, ParamRange_ZeroToOne());
  Param_Declare(list, &s, &s.name, Id(ParamType_GetString16), 6, nullptr);
  EXPECT_EQ(list->count, 3u);
  // Only the distance from the object to the field is kept, so one sample object can describe
  // every task of its type.
  EXPECT_EQ(list->entries[1].offset, u32(offsetof(Sample, pos)));
  EXPECT_EQ(list->entries[1].type, ParamType_GetReal32x3());
  EXPECT_EQ(list->entries[1].extra, ParamRange_ZeroToOne());
  EXPECT_EQ(list->entries[2].flags, 6);

  EXPECT_EQ(CatchFatal([&] {
              Param_Declare(list, &s, &s.flag, Id(ParamType_GetBool8), 7, nullptr);
            }),
            "Param_Declare(): parameter list full (capacity 3)");
  // The failed declaration leaves the list as it was, with no half-added entry.
  EXPECT_EQ(list->count, 3u);

  Derived d{};
  // Makes a separate list with room for 3 + 1 entries and copies the three old ones to the front.
  // The old list stays valid, so both have to be freed at the end.
  ParamList* grown = ParamList_Grow(list, 1);
  EXPECT_EQ(grown->capacity, 4u);
  Param_Declare(grown, &d, &d.extra, Id(ParamType_GetInt16), 7, nullptr);
  ASSERT_EQ(grown->count, 4u);
  EXPECT_EQ(std::memcmp(grown->entries, list->entries, 3 * sizeof(ParamDecl)), 0);
  EXPECT_EQ(grown->entries[3].offset, u32(offsetof(Derived, extra)));
  EXPECT_EQ(list->count, 3u);
  EXPECT_EQ(list->capacity, 3u);

  // The same message comes for an undefined type whether it is declared or parsed.
  EXPECT_EQ(CatchFatal([&] { Param_Declare(grown, &d, &d.extra, -1, 7, nullptr); }),
            "Undefined parameter type.");
  ParamList_Free(grown);
  ParamList_Free(list);
}

// Sample_GetDeclarations has no other way to the list, so it has to be set before a task is asked
// for its declarations.
ParamList* g_sampleList = nullptr;
std::vector<std::string> g_loaded;

// Gives text a null pointer, because both the parse and Sample_Delete free what it holds. The
// eight bytes copied for the name include the terminator.
void Sample_Create(QTask* t, void*) {
  auto* s = QTask_As<Sample>(t);
  s->count = 0;
  std::memcpy(s->name, "default", 8);
  s->flag = 0;
  s->text = nullptr;
}
void Sample_Delete(QTask* t, void*) { Mem_Free(QTask_As<Sample>(t)->text); }
void Sample_GetDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_sampleList; }
// Reads the byte only when the pointer is set, since both a pointer to 1 and null are sent.
void Sample_LevelLoaded(QTask*, void* param) {
  const u8* byte = static_cast<const u8*>(param);
  g_loaded.push_back(byte && *byte == 1 ? "level" : "null");
}

// What the loader does with a new task: each declaration with bit 0 set, in order.
void ReadParams(QTask* task, ParamCursor* cursor) {
  ParamList* list = Param_GetDeclarations(task);
  ASSERT_NE(list, nullptr);
  for (u32 i = 0; i < list->count; ++i) {
    const ParamDecl& d = list->entries[i];
    if (d.flags & kParamFlagRead)
      ParamType_Parse(reinterpret_cast<u8*>(task) + d.offset, i32(d.type), cursor);
  }
}

TEST_F(ParamTest, LoaderReadsDeclaredParametersInOrderAndSkipsUnreadOnes) {
  const u16 type = QTaskType_Define("Sample", sizeof(Sample), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(type, QTaskEvent_Create, Sample_Create);
  QTaskType_SetHandler(type, QTaskEvent_Delete, Sample_Delete);
  QTaskType_SetHandler(type, ParamEvent_GetDeclarations(), Sample_GetDeclarations);
  QTaskType_SetHandler(type, ParamEvent_LevelLoaded(), Sample_LevelLoaded);
  Sample tmpl{};
  g_sampleList = ParamList_Create(5);
  Param_Declare(g_sampleList, &tmpl, &tmpl.count, Id(ParamType_GetInt32), 7, nullptr);
  Param_Declare(g_sampleList, &tmpl, &tmpl.name, Id(ParamType_GetString16), 6, nullptr);
  Param_Declare(g_sampleList, &tmpl, &tmpl.pos, Id(ParamType_GetRGB), 7,
                ParamRange_ZeroToTwo());
  Param_Declare(g_sampleList, &tmpl, &tmpl.flag, Id(ParamType_GetBool8), 1, nullptr);
  Param_Declare(g_sampleList, &tmpl, &tmpl.text, Id(ParamType_GetVarString), 5, nullptr);

  QTask* task = QTask_New(nullptr, type, nullptr);
  Call call({i32(9), 0.25, 0.5, 5.0, i32(1), std::string("Alarm3"), i32(77)});
  ParamCursor cursor = call.Cursor();
  ReadParams(task, &cursor);
  auto* s = QTask_As<Sample>(task);
  EXPECT_EQ(s->count, 9);
  EXPECT_STREQ(s->name, "default");  // flags 6: not read
  EXPECT_EQ(s->pos[2], 5.0f);        // a range describes, it does not clamp
  EXPECT_EQ(s->flag, 1);
  EXPECT_STREQ(s->text, "Alarm3");
  EXPECT_EQ(cursor.next, 9u);  // the children's calls begin here

  // The level-loaded handler takes the loader's byte 1 and a forwarding parent's null.
  u8 one = 1;
  QTask_SendEvent(task, ParamEvent_LevelLoaded(), &one);
  QTask_SendEvent(task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(g_loaded, (std::vector<std::string>{"level", "null"}));

  QTask_Delete(task);
  ParamList_Free(g_sampleList);
  g_sampleList = nullptr;
  g_loaded.clear();
  QTaskType_Undefine(type);

  // A type without the handler has no parameters.
  QTask* plain = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  EXPECT_EQ(Param_GetDeclarations(plain), nullptr);
  QTask_Delete(plain);
}

// ---- task notes ----

TEST_F(ParamTest, TaskNoteStoresTheKeptNoteAndDropsDeadEntries) {
  const i32 note = ParamType_FindByName("QTaskNote");
  QTask* task = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  char out[kQTaskNoteLength + 2];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ParamType_GetSize(task, note), 65u);
  ParamType_Store(task, note, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[65], 'x');

  QTaskNote_Set(task, std::string(80, 'n').c_str());
  ParamType_Store(task, note, out);
  EXPECT_EQ(std::string(out), std::string(64, 'n'));
  ParamType_Load(task, note, "ignored");
  EXPECT_EQ(std::string(QTaskNote_Find(task)), std::string(64, 'n'));

  QTask_Delete(task);
  const u32 blocks = Mem_GetLiveBlockCount();
  EXPECT_EQ(QTaskNote_Count(), 1u);
  EXPECT_STREQ(QTaskNote_Find(task), "");  // the lookup frees the dead entry
  EXPECT_EQ(QTaskNote_Count(), 0u);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks - 1);
}

// ---- enumerations ----

TEST_F(ParamTest, EnumerationTypesReadLikeTheirBases) {
  EXPECT_EQ(ParamType_GetRecord(Id(ParamType_GetEnumInt32))->parent, Id(ParamType_GetInt32));
  EXPECT_STREQ(ParamType_GetName(Id(ParamType_GetEnumString32)), "EnumString32");
  ASSERT_GE(ParamType_FindByName("EnumString256"), 0);

  Script_RegisterIntConstant("WEAPON_ID_KNIFE", 4);
  struct {
    i32 weapon;
    char name[32];
  } f{};
  // A value outside the family is stored unchanged.
  Call call({i32(12345), std::string("WEAPON_ID_KNIFE")});
  ParamCursor cursor = call.Cursor();
  ParamType_Parse(&f.weapon, Id(ParamType_GetEnumInt32), &cursor);
  ParamType_Parse(f.name, Id(ParamType_GetEnumString32), &cursor);
  EXPECT_EQ(f.weapon, 12345);
  EXPECT_STREQ(f.name, "WEAPON_ID_KNIFE");
  EXPECT_EQ(cursor.next, 5u);
}

TEST_F(ParamTest, EnumListCompilesPatternsAndFillOffersIntegerConstants) {
  Script_RegisterIntConstant("WEAPON_ID_KNIFE", 4);
  Script_RegisterIntConstant("WEAPON_ID_PISTOL", 5);
  Script_RegisterIntConstant("AMMO_ID_9MM", 11);
  static f64 real = 2.5;
  Script_RegisterReal("WEAPON_ID_REAL", &real);
  Script_RegisterFunction(
      "WEAPON_ID_FUNC", [](ScriptValue* o, ScriptUserData, const ScriptArgs*) { return o; }, 0, 0);

  const u32 blocks = Mem_GetLiveBlockCount();
  EnumList list;
  EnumList_Init(&list);
  EXPECT_EQ(list.fill, EnumList_Fill);
  EnumList_FromConstants(&list, "WEAPON_ID_.*");
  EnumList_FromConstants(&list, "HUMANAI_DETECTIONEVENT_.*_RANGE");
  EXPECT_EQ(List_Count(&list.entries), 2u);
  EXPECT_TRUE(EnumList_Matches(&list, "WEAPON_ID_KNIFE"));
  EXPECT_TRUE(EnumList_Matches(&list, "HUMANAI_DETECTIONEVENT_SIGHT_RANGE"));
  EXPECT_FALSE(EnumList_Matches(&list, "HUMANAI_DETECTIONEVENT_SIGHT"));
  EXPECT_FALSE(EnumList_Matches(&list, "AMMO_ID_9MM"));

  // Every integer constant, unfiltered; reals and functions are not offered.
  struct Seen {
    std::vector<std::string> names;
    i32 knife = 0;
  } seen;
  EnumVisitor visitor{&list, [](EnumVisitor* v, const EnumOffer* offer) {
                        auto* s = static_cast<Seen*>(v->user);
                        EXPECT_EQ(offer->type, ParamType_GetInt32());
                        s->names.push_back(offer->name);
                        if (std::string(offer->name) == "WEAPON_ID_KNIFE")
                          s->knife = i32(*static_cast<const ScriptUserData*>(offer->value));
                      },
                      &seen};
  list.fill(&visitor);
  auto has = [&](const char* n) {
    return std::find(seen.names.begin(), seen.names.end(), n) != seen.names.end();
  };
  EXPECT_TRUE(has("WEAPON_ID_KNIFE"));
  EXPECT_TRUE(has("AMMO_ID_9MM"));
  EXPECT_TRUE(has("TRUE"));
  EXPECT_FALSE(has("WEAPON_ID_REAL"));
  EXPECT_FALSE(has("WEAPON_ID_FUNC"));
  EXPECT_EQ(seen.knife, 4);

  EnumList_Free(&list);
  EXPECT_TRUE(List_IsEmpty(&list.entries));
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
  EnumList_FromConstants(&list, "AMMO_ID_.*");  // the header stays usable
  EXPECT_TRUE(EnumList_Matches(&list, "AMMO_ID_9MM"));
  EnumList_Free(&list);
}

TEST_F(ParamTest, SharedRanges) {
  EXPECT_EQ(ParamRange_ZeroToOne()->max, 1.0f);
  EXPECT_EQ(ParamRange_ZeroToTwo()->max, 2.0f);
  ParamRange* r = ParamRange_ZeroToHundred();
  EXPECT_EQ(r->min, 0.0f);
  EXPECT_EQ(r->max, 100.0f);
  EXPECT_EQ(r, ParamRange_ZeroToHundred());
}

}  // namespace
