// Shared set-up for the script tests: a fresh script system per test, fatal errors as
// exceptions, and helpers that parse and evaluate expression texts.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/script/expr.h"
#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "tests/support/fatal.h"

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script_Init();
    Script_ClearErrorFlag();
  }
  void TearDown() override { Script_Shutdown(); }

  // Parses, evaluates and frees; the parse must succeed.
  static i32 Int(const std::string& text) {
    ScriptExprNode* tree = Parse(text);
    i32 v = Script_EvalIntExpr(tree);
    Script_FreeExpr(tree);
    return v;
  }
  static f64 Real(const std::string& text) {
    ScriptExprNode* tree = Parse(text);
    f64 v = Script_EvalRealExpr(tree);
    Script_FreeExpr(tree);
    return v;
  }
  static std::string Str(const std::string& text, u32 size = 2048) {
    ScriptExprNode* tree = Parse(text);
    std::string buffer(size, '\x7f');
    Script_EvalStringExpr(tree, buffer.data(), size);
    Script_FreeExpr(tree);
    return std::string(buffer.c_str());
  }
  static ScriptExprNode* Parse(const std::string& text) {
    ScriptExprNode* tree = Script_ParseExpressionText(text.c_str());
    EXPECT_NE(tree, nullptr) << text;
    return tree;
  }
  // The script error (shown as a fatal error at warning level 1) that running f raises.
  template <typename F>
  static std::string ErrorOf(F&& f) {
    return CatchFatal(std::forward<F>(f));
  }
  static bool Run(const std::string& text) {
    return Script_RunText(text.c_str(), static_cast<u32>(text.size()));
  }

  ErrorCatcher errors_;
};
