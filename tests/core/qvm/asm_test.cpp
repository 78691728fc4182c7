/*
 * Feeds short assembly texts to the assembler and checks the image that comes out: its header
 * fields, name and string tables, and code bytes, or the fatal message when the text is wrong.
 * Helpers turn text into an image and cut out the code or one table entry, so a test can compare
 * plain byte lists and strings. The last test goes one step further: it loads an assembled image
 * into the machine with bound variables and a handler, then checks what the program wrote.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/resource.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "tests/support/fatal.h"
#include "tests/support/qvm_builder.h"

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; a nonzero
// result is recorded as a failure and the image is still returned to the caller.
std::vector<u8> Assemble(const std::string& text) {
  std::vector<u8> image;
  EXPECT_EQ(QVMAsm_AssembleText(text.data(), static_cast<u32>(text.size()), &image), 0);
  return image;
}

// Takes the code section's place and length from the header without a bounds check, so the image
// must be at least a full header long.
std::vector<u8> CodeOf(const std::vector<u8>& image) {
  u32 at = QVMImage_Get32(image, QVM_HDR_CODE);
  u32 size = QVMImage_Get32(image, QVM_HDR_CODE_SIZE);
  return std::vector<u8>(image.begin() + at, image.begin() + at + size);
}

// Relies on each table's text offset being the header field four bytes after the table's own. An
// entry is a 4-byte offset relative to the text section, not to the image: in HeaderFields, name 1
// holds 6, so "be" is read at 68 + 6 = 74.
std::string TableEntry(const std::vector<u8>& image, u32 tableField, u32 i) {
  u32 table = QVMImage_Get32(image, tableField);
  u32 text = QVMImage_Get32(image, tableField + 4);
  return reinterpret_cast<const char*>(image.data() + text + QVMImage_Get32(image, table + 4 * i));
}

// The image is local to the lambda because only the fatal message matters here; the catcher has to
// be alive while CatchFatal runs the assembler.
std::string AssembleError(const std::string& text) {
  ErrorCatcher catcher;
  return CatchFatal([&] {
    std::vector<u8> image;
    QVMAsm_AssembleText(text.data(), static_cast<u32>(text.size()), &image);
  });
}

// Gives the opcode followed by the float's bit pattern, lowest byte first. For 2.5f the bits are
// 0x40200000, so the operand bytes are 00 00 20 40.
std::vector<u8> F32Bytes(u8 op, f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return {op, static_cast<u8>(b), static_cast<u8>(b >> 8), static_cast<u8>(b >> 16),
          static_cast<u8>(b >> 24)};
}

// A push takes the shortest form that holds its value. 127 fits a signed byte, 128 needs a word,
// and 40000 is above 32767, so it needs the full four bytes. Floats equal to 0, 1 or -1 share the
// one-byte integer pushes, which saves four bytes each.
TEST(QVMAsm, PushEncodingsAndLengths) {
  struct Case {
    const char* line;
    std::vector<u8> bytes;
  } cases[] = {
      {"PUSH 0", {QVM_PUSH0}},
      {"PUSH 1", {QVM_PUSH1}},
      {"PUSH -1", {QVM_PUSHM}},
      {"PUSH 127", {QVM_PUSHB, 127}},
      {"PUSH -128", {QVM_PUSHB, 0x80}},
      {"PUSH 128", {QVM_PUSHW, 128, 0}},
      {"PUSH -32768", {QVM_PUSHW, 0x00, 0x80}},
      {"PUSH 40000", {QVM_PUSH, 0x40, 0x9C, 0, 0}},
      {"PUSH -2147483648", {QVM_PUSH, 0, 0, 0, 0x80}},
      {"PUSHF 1.000000", {QVM_PUSH1}},
      {"PUSHF 0.000000", {QVM_PUSH0}},
      {"PUSHF -1.0", {QVM_PUSHM}},
      {"PUSHF 2.5", F32Bytes(QVM_PUSHF, 2.5f)},
      {"PUSHF -0.250000", F32Bytes(QVM_PUSHF, -0.25f)},
      {"PUSHI 5", {QVM_PUSHB, 5}},  // the operand alone decides
      {"PUSHS \"s\"", {QVM_PUSHSIB, 0}},
      {"PUSHI name", {QVM_PUSHIIB, 0}},
      {"PUSHI _Script_SetWarningLevel", {QVM_PUSHIIB, 0}},
      {"PUSHI obj.isOpen", {QVM_PUSHIIB, 0}},
      {"ADD", {QVM_ADD}},
      {"BRK", {QVM_BRK}},
  };
  for (const Case& c : cases) {
    std::vector<u8> image = Assemble(std::string("           ") + c.line + "\n");
    EXPECT_EQ(CodeOf(image), c.bytes) << c.line;
  }
}

i32 Marker(void*, void*, u32) { return 42; }

TEST(QVMAsm, InitLeavesTheOtherColumnsOfTheMatrix) {
  // The marker goes into a column the assembler does not own; it must still answer 42 after
  // QVMAsm_Init.
  QVM_InitOpcodeMatrix();
  QVM_SetOpcodeHandler(QVM_NOP, QVM_SLOT_DISASSEMBLE, Marker);
  QVMAsm_Init();
  EXPECT_EQ(QVM_CallOpcodeHandler(QVM_NOP, QVM_SLOT_DISASSEMBLE, nullptr, nullptr), 42);
  // The opcode matrix is shared by the whole process, so the marker is wiped and the assembler's
  // handlers are put back for the tests that follow.
  QVM_InitOpcodeMatrix();
  QVMAsm_Init();
}

TEST(QVMAsm, MnemonicsInAnyCase) {
  EXPECT_EQ(CodeOf(Assemble("pushi x\nPushI x\nPUSHI x\nbrk\n")),
            (std::vector<u8>{QVM_PUSHIIB, 0, QVM_PUSHIIB, 0, QVM_PUSHIIB, 0, QVM_BRK}));
}

TEST(QVMAsm, SharedStringsAndNamesAndTheWideForms) {
  // Strings and names are numbered separately, in order of first use, and a repeated one gets its
  // first number again. Two distinct strings make a table of 8 bytes, and the single name one of
  // 4.
  std::string text = "PUSHS \"a\"\nPUSHI n\nPUSHS \"b\"\nPUSHS \"a\"\nPUSHI n\n";
  std::vector<u8> image = Assemble(text);
  EXPECT_EQ(CodeOf(image), (std::vector<u8>{QVM_PUSHSIB, 0, QVM_PUSHIIB, 0, QVM_PUSHSIB, 1,
                                            QVM_PUSHSIB, 0, QVM_PUSHIIB, 0}));
  EXPECT_EQ(QVMImage_Get32(image, QVM_HDR_STRING_TABLE_SIZE), 8u);
  EXPECT_EQ(QVMImage_Get32(image, QVM_HDR_NAME_TABLE_SIZE), 4u);

  // String numbers below 256 take one byte; number 256 (the 257th string) two.
  std::string many;
  for (int i = 0; i < 257; ++i) many += "PUSHS \"s" + std::to_string(i) + "\"\n";
  std::vector<u8> code = CodeOf(Assemble(many));
  // 256 pushes of two bytes, then one of three, whose operand 256 is stored low byte first as 0,
  // 1.
  ASSERT_EQ(code.size(), 256u * 2 + 3);
  EXPECT_EQ(code[2 * 255], QVM_PUSHSIB);
  EXPECT_EQ(code[2 * 255 + 1], 255);
  EXPECT_EQ(code[2 * 256], QVM_PUSHSIW);
  EXPECT_EQ(code[2 * 256 + 1], 0);
  EXPECT_EQ(code[2 * 256 + 2], 1);
}

TEST(QVMAsm, HeaderFields) {
  // The sections follow each other without padding: header to 60, two name entries to 68, nine
  // bytes of name text to 77, one string entry to 81, "xyz" with its terminator to 85, then 2 + 2
  // + 2 + 1 bytes of code to 92.
  std::vector<u8> image = Assemble("PUSHI alpha\nPUSHI be\nPUSHS \"xyz\"\nBRK\n");
  ASSERT_GE(image.size(), QVM_HEADER_SIZE);
  EXPECT_EQ(std::memcmp(image.data(), "VRAX", 4), 0);
  struct Field {
    u32 offset;
    u32 value;
  } fields[] = {
      {QVM_HDR_VERSION, 8},          {QVM_HDR_REVISION, 5},
      {QVM_HDR_NAME_TABLE, 60},      {QVM_HDR_NAME_TEXT, 68},
      {QVM_HDR_NAME_TABLE_SIZE, 8},  {QVM_HDR_NAME_TEXT_SIZE, 9},  // "alpha\0be\0"
      {QVM_HDR_STRING_TABLE, 77},    {QVM_HDR_STRING_TEXT, 81},
      {QVM_HDR_STRING_TABLE_SIZE, 4}, {QVM_HDR_STRING_TEXT_SIZE, 4},
      {QVM_HDR_CODE, 85},            {QVM_HDR_CODE_SIZE, 7},
      {QVM_HDR_DATA_STACK_BYTES, 0}, {QVM_HDR_TAG_STACK_ENTRIES, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(QVMImage_Get32(image, f.offset), f.value) << f.offset;
  EXPECT_EQ(image.size(), 92u);
  EXPECT_EQ(TableEntry(image, QVM_HDR_NAME_TABLE, 1), "be");
  EXPECT_EQ(TableEntry(image, QVM_HDR_STRING_TABLE, 0), "xyz");
}

TEST(QVMAsm, BranchesAndCallsArePatched) {
  std::string text =
      "           BF         later\n"      // 0: 5 bytes, target 16
      "           CALL       (A1, A2,\n"   // 5: 5 + 4 x 3 = 17 bytes
      "                    A1)\n"
      "           NOP\n"                   // 22
      "later:\n"
      "A1:\n"
      "A2:       BRA        @00000000\n"   // 23: backwards to 0
      "           BRK\n";
  // Code offsets are 0 for BF, 5 for CALL, 22 for NOP, 23 for BRA and 28 for BRK. The three labels
  // share offset 23. Branches store a distance from the following instruction, so BF holds 18 and
  // the BRA back to 0 holds 0 - 28.
  std::vector<u8> code = CodeOf(Assemble(text));
  ASSERT_EQ(code.size(), 29u);
  EXPECT_EQ(code[0], QVM_BF);
  EXPECT_EQ(QVMImage_Get32(code, 1), 23u - 5u);  // the label minus the next instruction
  EXPECT_EQ(code[5], QVM_CALL);
  EXPECT_EQ(QVMImage_Get32(code, 6), 3u);
  EXPECT_EQ(QVMImage_Get32(code, 10), 23u);  // argument offsets are absolute
  EXPECT_EQ(QVMImage_Get32(code, 14), 23u);
  EXPECT_EQ(QVMImage_Get32(code, 18), 23u);
  EXPECT_EQ(code[23], QVM_BRA);
  EXPECT_EQ(static_cast<i32>(QVMImage_Get32(code, 24)), -28);
  // An empty argument list still writes its four-byte count of zero, with no offsets after it.
  EXPECT_EQ(CodeOf(Assemble("CALL ()\nBRK\n")),
            (std::vector<u8>{QVM_CALL, 0, 0, 0, 0, QVM_BRK}));
}

// An escape without a meaning of its own keeps just the character, so \q gives q. Commas,
// parentheses, semicolons and spaces inside the quotes belong to the string and do not end the
// operand.
TEST(QVMAsm, EscapedStringsRoundTrip) {
  struct Case {
    const char* source;
    std::string value;
  } cases[] = {
      {"\"plain\"", "plain"},
      {"\"a\\nb\"", "a\nb"},
      {"\"say \\\"hi\\\"\"", "say \"hi\""},
      {"\"back\\\\slash\"", "back\\slash"},
      {"\"\\\\\"", "\\"},
      {"\"\\r\\t\\q\"", "\r\tq"},
      {"\"\"", ""},
      {"\"with , and ( ) and ; \"", "with , and ( ) and ; "},
  };
  for (const Case& c : cases) {
    std::vector<u8> image = Assemble(std::string("PUSHS ") + c.source + "\nBRK\n");
    EXPECT_EQ(TableEntry(image, QVM_HDR_STRING_TABLE, 0), c.value) << c.source;
    EXPECT_EQ(CodeOf(image), (std::vector<u8>{QVM_PUSHSIB, 0, QVM_BRK})) << c.source;
  }
}

TEST(QVMAsm, LongStringsAssembleWhole) {
  // The limit counts decoded characters. Every third one is a newline written as two source
  // characters, so the quoted text is longer than QVMASM_MAX_STRING and must still assemble; one
  // more character, below, is fatal.
  std::string value(QVMASM_MAX_STRING, 'x');
  std::string quoted;
  for (size_t i = 0; i < value.size(); ++i) {
    if (i % 3 == 0) {
      value[i] = '\n';
      quoted += "\\n";
    } else {
      quoted += value[i];
    }
  }
  std::vector<u8> image = Assemble("PUSHS \"" + quoted + "\"\nBRK\n");
  EXPECT_EQ(TableEntry(image, QVM_HDR_STRING_TABLE, 0), value);
  EXPECT_EQ(AssembleError("PUSHS \"" + quoted + "x\"\n"), "String too long in line 1");
}

TEST(QVMAsm, ErrorsAreReportedNeverSilent) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"PUSH ,\n", "Bad operand for PUSH in line 1: ','"},
      {"BRK\nPUSH", "Bad operand for PUSH in line 2: ''"},
      {"PUSH 0x10\n", "Bad operand for PUSH in line 1: '0x10'"},
      {"PUSH 4294967296\n", "Bad operand for PUSH in line 1: '4294967296'"},
      {"BRA 5\n", "Bad operand for BRA in line 1: '5'"},
      {"CALL A1\n", "Bad operand for CALL in line 1: 'A1'"},
      {"CALL (A1 A2)\nA1:\nA2:\n", "Bad operand for CALL in line 1: 'A2'"},
      {"CALL (A1,)\nA1:\n", "Bad operand for CALL in line 1: ')'"},
      {"FOO\n", "Unknown opcode: FOO\n"},
      {"x:\nx:\n", "Duplicate label: 'x'"},
      {"BRA nowhere\nBRK\n", "Unknown label 'nowhere' at PC:00000001\n"},
      {"BRK\n$\n", "Unknown token in line 2: '$\n'"},
      {"PUSHS \"open\n", "Unknown token in line 1: '\"open\n'"},
  };
  for (const Case& c : cases) EXPECT_EQ(AssembleError(c.text), c.message) << c.text;
  // The explicit length keeps the zero byte inside the text; built from the literal alone, the
  // string would end after the first BRK. The reported token is empty because it begins with that
  // zero.
  std::string zero("BRK\0BRK\n", 8);
  EXPECT_EQ(AssembleError(zero), "Unknown token in line 1: ''");
  // 128 characters is already too long for a name, and the message quotes the name whole.
  std::string longName(128, 'n');
  EXPECT_EQ(AssembleError("PUSHI " + longName + "\n"), "Name too long: '" + longName + "'");
}

TEST(QVMAsm, NumberedLabelsAndStrayTokensAreSkipped) {
  // Neither the numeric label nor the loose numbers and comma emit a byte, so just the two
  // instructions remain.
  EXPECT_EQ(CodeOf(Assemble("1234:\nNOP\n0x12 , 7\nBRK\n")),
            (std::vector<u8>{QVM_NOP, QVM_BRK}));
}

// ---- assembled programs on the machine ----

ScriptValue* Sum(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  i32 sum = 0;
  // Asking for an argument is what runs its block of code, so each block runs once per pass of
  // this loop.
  for (u32 i = 0; i < args->count; ++i) sum += Script_GetIntArg(args, i);
  ScriptValue_SetInt(out, sum);
  return out;
}

TEST(QVMAsm, GeneratedStyleProgramRuns) {
  Script_Init();
  i32 result = 0;
  char text[32] = "";
  Script_BindInt("result", &result);
  Script_BindString("text", text, sizeof text);
  Script_RegisterIntFunction("Sum", Sum, 0, -1);
  // The target name is pushed before the call, so it lies under the result when ASSIGN runs. The
  // BRA carries the main path over the argument blocks, each of which ends in its own BRK.
  std::string source =
      "           PUSHI      result\n"
      "           PUSHI      Sum\n"
      "           CALL       (Arg00000001, Arg00000002)\n"
      "           BRA        AC00000000\n"
      "Arg00000001:\n"
      "           PUSH       40000\n"
      "           BRK\n"
      "Arg00000002:\n"
      "           PUSHF      2.500000\n"
      "           BRK\n"
      "AC00000000:\n"
      "           ASSIGN\n"
      "           POP\n"
      "           PUSHI      text\n"
      "           PUSHS      \"a\\\"b\\\\\"\n"
      "           ASSIGN\n"
      "           POP\n"
      "           BRK\n";
  std::vector<u8> image = Assemble(source);
  QVMInstance* vm = QVM_LoadImage(image.data(), static_cast<u32>(image.size()), 0, 0);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVM_Run(vm), 0) << vm->errorText;
  // The handler reads 2.5 as the integer 2, hence 40000 + 2.
  EXPECT_EQ(result, 40002);
  EXPECT_STREQ(text, "a\"b\\");
  QVM_Free(vm);
  Script_Shutdown();
}

}  // namespace
