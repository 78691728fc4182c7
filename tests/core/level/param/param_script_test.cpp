// Parameters read from real script arguments: a call parsed from text, its arguments
// evaluated by the tree evaluators only when a Parse asks for them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/expr.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "tests/support/fatal.h"

namespace {

struct Fields {
  i16 small;
  f32 pos[3];
  char name[16];
  // Heap copy made by the VarString parse and owned by this struct; TearDown frees it.
  char* text;
  i32 weapon;
  u8 flag;
};

// Probe is a plain function called by the script evaluator, so the list, the target fields and its
// results pass through globals.
ParamList* g_list = nullptr;
Fields g_fields;
u32 g_next = 0;
int g_sideEffects = 0;

// Reads the declared parameters from argument 3 on, as the level loader does.
ScriptValue* Probe(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Index 3 skips the id, type and name arguments. The line is taken from argument 0 of the call
  // and is used in the error message.
  ParamCursor cursor{3, args, "LOCAL:probe.qsc", u32(Script_GetArgLine(args, 0))};
  for (u32 i = 0; i < g_list->count; ++i) {
    const ParamDecl& d = g_list->entries[i];
    if (d.flags & kParamFlagRead)
      ParamType_Parse(reinterpret_cast<u8*>(&g_fields) + d.offset, i32(d.type), &cursor);
  }
  g_next = cursor.next;
  // The result is the argument count, which lets the test see that the evaluator passed on the
  // whole call.
  ScriptValue_SetInt(out, i32(args->count));
  return out;
}

ScriptValue* Effect(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ++g_sideEffects;
  ScriptValue_SetInt(out, 0);
  return out;
}

class ParamScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    Script_RegisterFunction("Probe", Probe, 0, -1);
    Script_RegisterIntFunction("Effect", Effect, 0, 0);
    Script_RegisterIntConstant("WEAPON_ID_KNIFE", 4);
    g_fields = Fields{};
    g_sideEffects = 0;
    g_list = ParamList_Create(6);
    Param_Declare(g_list, &g_fields, &g_fields.small, i32(ParamType_GetInt16()), 7, nullptr);
    Param_Declare(g_list, &g_fields, &g_fields.pos, i32(ParamType_GetReal32x3()), 7, nullptr);
    // Flags 6 lack the read bit, so this field takes no argument and the name follows directly
    // after the position.
    Param_Declare(g_list, &g_fields, &g_fields.flag, i32(ParamType_GetBool8()), 6, nullptr);
    Param_Declare(g_list, &g_fields, &g_fields.name, i32(ParamType_GetString16()), 7, nullptr);
    Param_Declare(g_list, &g_fields, &g_fields.text, i32(ParamType_GetVarString()), 7, nullptr);
    Param_Declare(g_list, &g_fields, &g_fields.weapon, i32(ParamType_GetEnumInt32()), 7, nullptr);
  }
  void TearDown() override {
    // The text is still null when a test stops before reaching it.
    Mem_Free(g_fields.text);
    ParamList_Free(g_list);
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
  }
  ErrorCatcher catcher;
};

TEST_F(ParamScriptTest, ParsesTreeArgumentsInDeclarationOrder) {
  ScriptExprNode* call = Script_ParseExpressionText(
      "Probe(-1, \"T\", \"t\", 65535, 1.5 * 2, 2, -0.25, \"a name longer than sixteen\", "
      "\"Door_12.isOpen\", WEAPON_ID_KNIFE, Effect(), Effect())");
  ASSERT_NE(call, nullptr);
  // The parameters use arguments 3 to 9: one for small, three for pos and one each for name, text
  // and weapon. The cursor ends at 10, before the two Effect calls at 10 and 11. The value 65535
  // becomes -1 in 16 bits.
  EXPECT_EQ(Script_EvalIntExpr(call), 12);
  EXPECT_EQ(g_fields.small, -1);
  EXPECT_EQ(g_fields.pos[0], 3.0f);
  EXPECT_EQ(g_fields.pos[1], 2.0f);
  EXPECT_EQ(g_fields.pos[2], -0.25f);
  EXPECT_EQ(g_fields.flag, 0);  // not read
  EXPECT_STREQ(g_fields.name, "a name longer t");
  EXPECT_STREQ(g_fields.text, "Door_12.isOpen");
  EXPECT_EQ(g_fields.weapon, 4);
  EXPECT_EQ(g_next, 10u);
  EXPECT_EQ(g_sideEffects, 0);  // what follows the parameters is not evaluated by them
  Script_FreeExpr(call);
}

TEST_F(ParamScriptTest, TooFewArgumentsNameTheCallsLine) {
  ScriptExprNode* call =
      Script_ParseExpressionText("\n\nProbe(-1, \"T\", \"t\", 7, 1.0, 2.0)", 5);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(CatchFatal([&] { Script_EvalIntExpr(call); }),
            "Too few parameters in line 7 of file 'LOCAL:probe.qsc'");
  Script_FreeExpr(call);
}

}  // namespace
