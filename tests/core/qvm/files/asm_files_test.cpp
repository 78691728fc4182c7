// Assembling and loading programs through the file layer: its own program, as it needs the
// platform's LOCAL: device while the machine's other tests need nothing above the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/resource.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "tests/core/files/files_fixture.h"
#include "tests/support/fatal.h"
#include "tests/support/qvm_builder.h"

namespace {

// The file layer's working-directory fixture with the script system on top.
class QVMAsmFiles : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    Script_Init();
  }
  void TearDown() override {
    Script_Shutdown();
    FilesTest::TearDown();
  }
};

TEST_F(QVMAsmFiles, AssemblesFileToFileAndLoads) {
  Put("prog.qas", "PUSH 7\nPOP\nBRK\n");
  EXPECT_EQ(QVMAsm_Assemble("LOCAL:prog.qvm", "LOCAL:prog.qas"), 0);
  std::string bytes = Get("prog.qvm");
  ASSERT_EQ(bytes.size(), 60u + 4u);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:prog.qas"));  // not left registered
  QVMInstance* vm = QVM_Load("LOCAL:prog.qvm", 0, 0);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVM_Run(vm), 0);
  QVM_Free(vm);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:prog.qvm"));

  // A second compilation sees the changed source.
  Put("prog.qas", "PUSH 7\nPUSH 8\nADD\nPOP\nBRK\n");
  EXPECT_EQ(QVMAsm_Assemble("LOCAL:prog.qvm", "LOCAL:prog.qas"), 0);
  EXPECT_EQ(Get("prog.qvm").size(), 60u + 7u);
}

TEST_F(QVMAsmFiles, FailuresLeaveTheOldProgram) {
  Put("prog.qas", "BRK\n");
  ASSERT_EQ(QVMAsm_Assemble("LOCAL:prog.qvm", "LOCAL:prog.qas"), 0);
  std::string before = Get("prog.qvm");
  Put("prog.qas", "PUSHS \"ok\"\nPUSH ,\nBRK\n");
  ErrorCatcher catcher;
  EXPECT_EQ(CatchFatal([] { QVMAsm_Assemble("LOCAL:prog.qvm", "LOCAL:prog.qas"); }),
            "Bad operand for PUSH in line 2: ','");
  EXPECT_EQ(Get("prog.qvm"), before);
  EXPECT_EQ(CatchFatal([] { QVMAsm_Assemble("LOCAL:x.qvm", "LOCAL:missing.qas"); }),
            "Failed to load assembler source file: 'LOCAL:missing.qas'");
}

TEST_F(QVMAsmFiles, LoadKeepsAnImageRegisteredByOthers) {
  // A program served from memory (as from a container) stays registered after the load and
  // after the instance is gone; the instance runs from its own copy.
  QVMBuilder b;
  b.Op(QVM_PUSH1).Op(QVM_POP).Op(QVM_BRK);
  static std::vector<u8> image;
  image = b.Image();
  Resource_AddMemory("LOCAL:mem.qvm", static_cast<u32>(image.size()), image.data());
  QVMInstance* vm = QVM_Load("LOCAL:mem.qvm", 0, 0);
  ASSERT_NE(vm, nullptr);
  std::fill(image.begin(), image.end(), 0);
  EXPECT_EQ(QVM_Run(vm), 0);
  QVM_Free(vm);
  EXPECT_TRUE(Resource_IsLoaded("LOCAL:mem.qvm"));
}

}  // namespace
