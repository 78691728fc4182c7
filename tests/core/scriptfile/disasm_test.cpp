/*
 * Checks the bytecode disassembler by building small programs byte by byte with QvmImageBuilder,
 * loading them as instances and comparing the listing text exactly. Most tests list a whole
 * program through QVMDisasm_ListToString, while one calls the disassemble handler of a single
 * opcode to see its raw output. The fixture brings up the script system before a test and shuts it
 * down afterwards, so each instance is freed inside the test that loaded it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/script/disasm.h"
#include "core/script/qvm.h"
#include "core/script/symbols.h"
#include "tests/core/scriptfile/qvm_image.h"
#include "tests/support/fatal.h"

namespace {

class DisasmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script_Init();
    QVM_InitOpcodeMatrix();
    Script_InitDisassembler();
  }
  void TearDown() override { Script_Shutdown(); }
};

TEST_F(DisasmTest, ListsEveryOperandForm) {
  QvmImageBuilder b;
  b.names = {"PrintInt"};
  b.strings = {"a\tb\"c"};
  b.Op(QVM_PUSHIIB).U8(0);                   // 0
  // One argument whose code starts at 16. CALL takes 1 + 4 + 4 = 9 bytes here, so execution goes
  // on at 11, and the BRA there jumps over the argument code.
  b.Op(QVM_CALL).U32(1).U32(16);             // 2
  // Branch distances count from the end of the 5-byte instruction: 11 + 5 + 6 = 22.
  b.Op(QVM_BRA).U32(6);                      // 11 -> 22
  b.Op(QVM_PUSH).U32(300000);                // 16
  b.Op(QVM_BRK);                             // 21
  b.Op(QVM_POP);                             // 22
  b.Op(QVM_PUSHB).U8(0xFB);                  // 23
  b.Op(QVM_PUSHW).U16(1000);                 // 25
  b.Op(QVM_PUSHF).F32(2.5f);                 // 28
  b.Op(QVM_PUSHSIB).U8(0);                   // 33
  // Only string 0 exists, so index 7 must list with an empty operand and not stop the listing.
  b.Op(QVM_PUSHSIW).U16(7);                  // 35: out of range
  b.Op(QVM_ADD);                             // 38
  // A backward branch: 39 + 5 - 22 = 22.
  b.Op(QVM_BF).U32((u32)-22);                // 39 -> 22
  b.Op(QVM_BRK);                             // 44
  QVMInstance* vm = b.Load();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVMDisasm_ListToString(vm),
            "00000000  PUSHIIB   PrintInt\n"
            "00000002  CALL      (@00000010)\n"
            "0000000B  BRA       @00000016\n"
            "00000010  PUSH      300000\n"
            "00000015  BRK       \n"
            "00000016  POP       \n"
            "00000017  PUSHB     -5\n"
            "00000019  PUSHW     1000\n"
            "0000001C  PUSHF     2.500000\n"
            "00000021  PUSHSIB   \"a\\tb\\\"c\"\n"
            "00000023  PUSHSIW   \n"
            "00000026  ADD       \n"
            "00000027  BF        @00000016\n"
            "0000002C  BRK       \n");
  QVM_Free(vm);
}

TEST_F(DisasmTest, PrintersEndInCrLfAndAdvance) {
  QvmImageBuilder b;
  b.Op(QVM_PUSHW).U16(0xFFFF).Op(QVM_BRK);
  QVMInstance* vm = b.Load();
  ASSERT_NE(vm, nullptr);
  std::string text;
  QVMListing listing{};
  listing.user = &text;
  listing.write = [](void* user, const char* t, u32 n) { static_cast<std::string*>(user)->append(t, n); };
  // The handler returns the instruction length, 1 opcode byte plus 2 operand bytes, and moves the
  // listing's pc by the same amount. It writes the operand alone, without address or mnemonic.
  EXPECT_EQ(QVM_CallOpcodeHandler(QVM_PUSHW, QVM_SLOT_DISASSEMBLE, &listing, vm), 3);
  EXPECT_EQ(listing.pc, 3u);
  EXPECT_EQ(text, "-1\r\n");
  QVM_Free(vm);
}

TEST_F(DisasmTest, LongCallListsWrapAfterEveryFifth) {
  QvmImageBuilder b;
  b.names = {"f"};
  // The seven offsets make CALL 1 + 4 + 28 = 33 bytes long, which puts the closing BRK at 2 + 33 =
  // 35, or 0x23.
  b.Op(QVM_PUSHIIB).U8(0).Op(QVM_CALL).U32(7);
  for (int i = 0; i < 7; ++i) b.U32(0);
  b.Op(QVM_BRK);
  QVMInstance* vm = b.Load();
  ASSERT_NE(vm, nullptr);
  std::string indent(22, ' ');
  EXPECT_EQ(QVMDisasm_ListToString(vm),
            "00000000  PUSHIIB   f\n"
            "00000002  CALL      (@00000000, @00000000, @00000000, @00000000, @00000000, \n" +
                indent + "@00000000, @00000000)\n" + "00000023  BRK       \n");
  QVM_Free(vm);
}

TEST_F(DisasmTest, InlineTextsCannotBeListed) {
  ErrorCatcher catcher;
  QvmImageBuilder b;
  b.Op(QVM_PUSHI).U8('x').U8(0).Op(QVM_BRK);
  QVMInstance* vm = b.Load();
  ASSERT_NE(vm, nullptr);
  // PUSHI and PUSHS both carry their text inside the code, yet they fail with different messages,
  // so each needs its own program.
  EXPECT_EQ(CatchFatal([&] { QVMDisasm_ListToString(vm); }), "Opcode not implemented for PUSHSTRING");
  QVM_Free(vm);
  QvmImageBuilder s;
  s.Op(QVM_PUSHS).U8('x').U8(0).Op(QVM_BRK);
  vm = s.Load();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(CatchFatal([&] { QVMDisasm_ListToString(vm); }), "Instruction not implemented.");
  QVM_Free(vm);
}

}  // namespace
