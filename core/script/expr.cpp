/*
 * Parses script expressions into trees and evaluates those trees as integer, real or string. The
 * parser reads tokens from a ScriptLexer and reshapes the tree by operator precedence as each
 * operator arrives, recursing only for parentheses, call arguments and the branches of a
 * conditional. The caller picks the result type by picking the evaluator, and that evaluator
 * applies its own type to the whole subtree. Identifiers are bound to symbols on first evaluation
 * and cached in the node, so a tree can be parsed before its symbols exist. A tree owns its nodes,
 * argument blocks and symbol references until Script_FreeExpr releases them.
 */
#include "core/script/expr.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/script/source.h"

namespace {

constexpr u32 kStringBuffer = SCRIPT_MAX_STRING + 1;
// Must equal what Script_OperatorPrecedence returns for SCRIPT_OP_QUESTION, because the parser
// compares the two kinds of value.
constexpr u8 kConditionalPrecedence = 13;

// ---- tokens ----

bool IsOp(const ScriptToken& t, u32 op) {
  // The range test relies on the declaration order of ScriptTokenClass; reordering that enum
  // changes which tokens can match an operator code.
  return t.tokenClass != ScriptTokenClass::None && t.tokenClass <= ScriptTokenClass::Conditional &&
         t.op == op;
}

// A comma ends an expression only inside an argument list, and a colon only in the middle part of
// a conditional. Elsewhere the comma is an ordinary operator and the colon a syntax error.
bool EndsExpression(const ScriptToken& t, bool stopAtComma, bool stopAtColon) {
  if (t.tokenClass == ScriptTokenClass::Terminator) return true;
  if (stopAtColon && t.tokenClass == ScriptTokenClass::Conditional && t.op == SCRIPT_OP_COLON) return true;
  if (stopAtComma && t.tokenClass == ScriptTokenClass::Operator && t.op == SCRIPT_OP_COMMA) return true;
  return false;
}

i32 Line(const ScriptLexer* lexer) { return Script_GetTokenLine(lexer); }
const char* LineText(const ScriptLexer* lexer) { return Script_GetTokenText(lexer); }

// Error recovery: stops with the semicolon still current, so the enclosing ParseExpr calls that
// fail in turn skip nothing more.
void SkipToSemicolon(ScriptLexer* lexer) {
  while (!lexer->atEnd && !IsOp(lexer->current, SCRIPT_OP_SEMICOLON)) {
    if (!Script_NextToken(lexer, nullptr)) break;
  }
}

// ---- nodes ----

ScriptExprNode* AllocNode(ScriptExprKind kind, const char* text, size_t textLength, const char* more,
                          size_t moreLength, i32 line) {
  // Node and text share one block, so a single Mem_Free releases both and the node does not depend
  // on the lexer's token text. Joining "ab" and "c" takes sizeof(ScriptExprNode) + 2 + 1 + 1
  // bytes.
  size_t total = sizeof(ScriptExprNode) + textLength + moreLength + 1;
  auto* block = static_cast<u8*>(Mem_Alloc(total, alignof(ScriptExprNode)));
  auto* node = new (block) ScriptExprNode{};
  node->kind = kind;
  node->line = line;
  char* stored = reinterpret_cast<char*>(block + sizeof(ScriptExprNode));
  if (textLength) std::memcpy(stored, text, textLength);
  if (moreLength) std::memcpy(stored + textLength, more, moreLength);
  stored[textLength + moreLength] = 0;
  node->text = stored;
  return node;
}

ScriptExprNode* NewOperator(ScriptExprKind kind, u8 op, i32 line) {
  ScriptExprNode* node = AllocNode(kind, nullptr, 0, nullptr, 0, line);
  node->op = op;
  node->precedence = static_cast<u8>(Script_OperatorPrecedence(op));
  return node;
}

// Puts `replacement` where `node` hangs (or at the root).
void ReplaceInParent(ScriptExprNode** root, ScriptExprNode* node, ScriptExprNode* replacement) {
  // Only the link from above and the replacement's own parent are changed. The caller must
  // afterwards hang node below the replacement and set node->parent, which is still needed here to
  // find the place.
  ScriptExprNode* parent = node->parent;
  replacement->parent = parent;
  if (!parent) {
    *root = replacement;
  } else if (parent->right == node) {
    parent->right = replacement;
  } else if (parent->left == node) {
    parent->left = replacement;
  } else if (parent->inner == node) {
    parent->inner = replacement;
  }
}

// The height of a parsed tree and the most assignments nested in one another on a path from
// its root: the recursive evaluators need the first bounded, and since an assignment evaluates
// its right side twice (once to store, once for its value), the second bounds the cost at
// 2^assignments.
struct TreeShape {
  // Counted in nodes, so a lone literal has height 1.
  u32 height = 0;
  u32 assignments = 0;
};

// Walks with an explicit stack, because the tree may be too tall for recursion, which is just what
// is being tested. For a = b = 1 it finds height 3 and 2 assignments. Call arguments count as
// children of their identifier.
TreeShape MeasureTree(const ScriptExprNode* tree) {
  TreeShape shape;
  if (!tree) return shape;
  struct Visit {
    const ScriptExprNode* node;
    u32 depth;
    u32 assignments;
  };
  std::vector<Visit> stack;
  stack.push_back({tree, 1, 0});
  while (!stack.empty()) {
    Visit v = stack.back();
    stack.pop_back();
    const ScriptExprNode* node = v.node;
    const u32 assignments =
        v.assignments + (node->kind == ScriptExprKind::Operator && node->op == SCRIPT_OP_ASSIGN);
    if (v.depth > shape.height) shape.height = v.depth;
    if (assignments > shape.assignments) shape.assignments = assignments;
    // The assignment count may be incomplete here, so callers have to test the height first.
    if (v.depth > SCRIPT_MAX_TREE_HEIGHT) return shape;  // tall enough to refuse
    const u32 depth = v.depth + 1;
    if (node->inner) stack.push_back({node->inner, depth, assignments});
    if (node->left) stack.push_back({node->left, depth, assignments});
    if (node->right) stack.push_back({node->right, depth, assignments});
    if (node->callArgs) {
      for (u32 i = 0; i < node->callArgs->args.count; ++i) {
        if (node->callArgs->items[i]) stack.push_back({node->callArgs->items[i], depth, assignments});
      }
    }
  }
  return shape;
}

// ---- parser ----

struct ExprParse {
  // Settings of one ParseExpr call. Nested calls get a larger depth and their own stop flags, so a
  // comma inside parentheses is an operator even within an argument list: f((a, b)) passes one
  // argument.
  ScriptLexer* lexer;
  u32 depth;
  bool stopAtComma;
  bool stopAtColon;
  // Lets an expression without tokens return false without a message; nested parses turn this off.
  bool allowEmpty;
};

bool ParseExpr(const ExprParse& p, ScriptExprNode** out);

// Expects '(' as the current token and leaves ')' current on success, for the caller to step over.
// Parsed arguments stay in items until the block is built, so each error path frees them through
// fail.
ScriptCallArgs* ParseCallArgs(ScriptLexer* lexer, u32 depth) {
  std::vector<ScriptExprNode*> items;
  auto fail = [&]() -> ScriptCallArgs* {
    for (ScriptExprNode* item : items) Script_FreeExpr(item);
    return nullptr;
  };
  auto missingQuote = [&]() -> ScriptCallArgs* {
    Script_Error("Parse error (missing \" ?) in line %d: '%s'", Line(lexer), LineText(lexer));
    return fail();
  };
  if (!Script_NextToken(lexer, nullptr)) return missingQuote();
  if (!IsOp(lexer->current, SCRIPT_OP_RPAREN)) {
    for (;;) {
      if (items.size() >= Script_GetMaxCallArgs()) {
        Script_Error("Too many arguments to function in line %d: '%s'", Line(lexer), LineText(lexer));
        return fail();
      }
      ScriptExprNode* arg = nullptr;
      // ParseExpr has already reported its own error, so none is added here. An empty argument, as
      // in f(1,), fails too.
      if (!ParseExpr({lexer, depth, true, false, false}, &arg)) return fail();
      items.push_back(arg);
      if (lexer->atEnd) return missingQuote();
      if (IsOp(lexer->current, SCRIPT_OP_RPAREN)) break;
      if (!IsOp(lexer->current, SCRIPT_OP_COMMA)) {
        Script_Error("Syntax error in line %d: '%s'", Line(lexer), LineText(lexer));
        return fail();
      }
      if (!Script_NextToken(lexer, nullptr)) return missingQuote();
    }
  }
  size_t count = items.size();
  // The pointer array lies directly behind the struct in one block, so Script_FreeExpr releases
  // both with one Mem_Free after taking the argument trees.
  size_t bytes = sizeof(ScriptCallArgs) + count * sizeof(ScriptExprNode*);
  auto* block = static_cast<u8*>(Mem_Alloc(bytes, alignof(ScriptCallArgs)));
  auto* call = new (block) ScriptCallArgs{};
  call->items = reinterpret_cast<ScriptExprNode**>(block + sizeof(ScriptCallArgs));
  for (size_t i = 0; i < count; ++i) call->items[i] = items[i];
  call->args.count = static_cast<u32>(count);
  call->args.mode = ScriptArgsMode::Tree;
  // An alias of items for the handler's view of the arguments, not a second array to free.
  call->args.trees = call->items;
  return call;
}

// Builds the tree in one pass. An operand goes under the waiting operator or becomes the root; a
// binary operator is inserted above as much of the tree to its left as binds tighter. haveOperand
// tells whether an operand has just been completed, and so whether '+', '-' and '(' are prefix or
// infix. On success the token that ended the expression is still current.
bool ParseExpr(const ExprParse& p, ScriptExprNode** out) {
  ScriptLexer* lexer = p.lexer;
  *out = nullptr;
  // Owns all nodes linked so far; a node not yet linked must be freed separately before calling
  // fail.
  ScriptExprNode* root = nullptr;
  ScriptExprNode* pending = nullptr;  // operator waiting for its right operand
  ScriptExprNode* last = nullptr;     // the operand just read
  bool haveOperand = false;

  auto fail = [&]() {
    Script_FreeExpr(root);
    SkipToSemicolon(lexer);
    return false;
  };
  auto syntaxError = [&]() {
    Script_Error("Syntax error in line %d: '%s'.", Line(lexer), LineText(lexer));
    return fail();
  };
  auto unexpectedEnd = [&]() {
    Script_Error("Unexpected end of file in line %d: '%s'", Line(lexer), LineText(lexer));
    return fail();
  };
  // Clears pending once it has its right operand. A following unary operator can thus hang under
  // the previous one, as in - - 3.
  auto attach = [&](ScriptExprNode* node) {
    if (pending) {
      pending->right = node;
      node->parent = pending;
      pending = nullptr;
    } else {
      root = node;
    }
  };

  // Bounds the recursion of the parser itself; the shape of the finished tree is checked
  // separately at the end.
  if (p.depth > SCRIPT_MAX_EXPR_DEPTH) {
    Script_Error("Expression nested too deeply in line %d: '%s'", Line(lexer), LineText(lexer));
    return fail();
  }

  while (!lexer->atEnd) {
    const ScriptToken& t = lexer->current;
    if (t.tokenClass == ScriptTokenClass::None) break;
    if (EndsExpression(t, p.stopAtComma, p.stopAtColon)) break;
    // Taken before any nested parse moves the lexer, so that a group or conditional carries the
    // line of its first token and not of its last.
    const i32 line = Line(lexer);

    switch (t.tokenClass) {
      case ScriptTokenClass::String:
        if (haveOperand && last && last->kind == ScriptExprKind::StringLiteral) {
          // Adjacent literals join.
          const bool wasRoot = root == last;
          // This call frees last and updates the link in its parent, but it cannot know about
          // root. That is why wasRoot is worked out beforehand and root is reset afterwards.
          ScriptExprNode* joined = Script_NewExprNode(ScriptExprKind::StringLiteral, 0, 0.0, t.text, last->line, last);
          if (wasRoot) root = joined;
          last = joined;
          break;
        }
        [[fallthrough]];
      case ScriptTokenClass::Integer:
      case ScriptTokenClass::Real:
      case ScriptTokenClass::Word: {
        // Two operands in a row, such as a b, or a string after something other than a string
        // literal.
        if (haveOperand) return syntaxError();
        ScriptExprKind kind = t.tokenClass == ScriptTokenClass::Integer  ? ScriptExprKind::IntLiteral
                              : t.tokenClass == ScriptTokenClass::Real   ? ScriptExprKind::RealLiteral
                              : t.tokenClass == ScriptTokenClass::String ? ScriptExprKind::StringLiteral
                                                                         : ScriptExprKind::Identifier;
        ScriptExprNode* node = Script_NewExprNode(kind, t.intValue, t.realValue, t.text, line, nullptr);
        attach(node);
        last = node;
        haveOperand = true;
        break;
      }
      case ScriptTokenClass::Operator:
        if (t.op == SCRIPT_OP_LPAREN) {
          if (!haveOperand) {
            if (!Script_NextToken(lexer, nullptr)) return unexpectedEnd();
            ScriptExprNode* inner = nullptr;
            if (!ParseExpr({lexer, p.depth + 1, false, false, false}, &inner)) return fail();
            if (lexer->atEnd || !IsOp(lexer->current, SCRIPT_OP_RPAREN)) {
              // Not linked to root yet, so fail would not reach it.
              Script_FreeExpr(inner);
              if (lexer->atEnd) return unexpectedEnd();
              Script_Error("Expected ')' in line %d: '%s'", Line(lexer), LineText(lexer));
              return fail();
            }
            ScriptExprNode* group = AllocNode(ScriptExprKind::Group, nullptr, 0, nullptr, 0, line);
            group->inner = inner;
            // Linked only after the nested parse, so precedence climbing inside the parentheses
            // cannot leave them. Later operators start from the group node and never split its
            // contents.
            inner->parent = group;
            attach(group);
            last = group;
            haveOperand = true;
          } else if (last->kind == ScriptExprKind::Identifier && !last->callArgs) {
            // Only a bare identifier can be called, and only once: f(1)(2) is a syntax error.
            ScriptCallArgs* args = ParseCallArgs(lexer, p.depth + 1);
            if (!args) return fail();
            last->callArgs = args;
          } else {
            return syntaxError();
          }
          break;
        }
        if (!haveOperand) {
          if (t.op != SCRIPT_OP_ADD && t.op != SCRIPT_OP_SUB) {
            Script_Error("Syntax error in line %d, '%s'. Binary operator requires lvalue.", line, LineText(lexer));
            return fail();
          }
          // In operand position '+' and '-' get the unary codes PLUS and MINUS, which bind tighter
          // than ADD and SUB.
          ScriptExprNode* unary = NewOperator(ScriptExprKind::Operator,
                                              t.op == SCRIPT_OP_ADD ? SCRIPT_OP_PLUS : SCRIPT_OP_MINUS, line);
          attach(unary);
          pending = unary;
          break;
        } else {
          ScriptExprNode* node = NewOperator(ScriptExprKind::Operator, static_cast<u8>(t.op), line);
          const bool leftAssoc = Script_IsLeftAssoc(node->op);
          ScriptExprNode* x = last;
          // Climbs while the parent binds tighter (a smaller number), or equally tight for
          // left-associative operators. In 1 + 2 * 3 the '*' (3) stops below '+' (4) and takes
          // only the 2. In 1 - 2 - 3 the second '-' climbs over the first, giving (1 - 2) - 3,
          // while a = b = c stays a = (b = c).
          while (x->parent && (x->parent->precedence < node->precedence ||
                               (x->parent->precedence == node->precedence && leftAssoc))) {
            x = x->parent;
          }
          // Has to run before x->parent is overwritten, because it finds the place to fill through
          // that field.
          ReplaceInParent(&root, x, node);
          node->left = x;
          x->parent = node;
          pending = node;
          haveOperand = false;
        }
        break;
      case ScriptTokenClass::Prefix: {
        if (haveOperand) return syntaxError();
        ScriptExprNode* unary = NewOperator(ScriptExprKind::Operator, static_cast<u8>(t.op), line);
        attach(unary);
        pending = unary;
        break;
      }
      case ScriptTokenClass::Conditional: {
        if (t.op != SCRIPT_OP_QUESTION) {
          Script_Error("Syntax error in line %d: '%s'", line, LineText(lexer));
          return fail();
        }
        if (!haveOperand) {
          Script_Error("Syntax error in line %d: '%s'. Expected operand.", line, LineText(lexer));
          return fail();
        }
        ScriptExprNode* condition = last;
        // Takes in operators that bind tighter than the conditional but not assignment or comma,
        // so a = b ? c : d becomes a = (b ? c : d).
        while (condition->parent && condition->parent->precedence < kConditionalPrecedence) {
          condition = condition->parent;
        }
        ScriptExprNode* node = NewOperator(ScriptExprKind::Conditional, SCRIPT_OP_QUESTION, line);
        ReplaceInParent(&root, condition, node);
        // In a conditional inner holds the test, left the first branch and right the second.
        node->inner = condition;
        condition->parent = node;

        if (!Script_NextToken(lexer, nullptr)) return unexpectedEnd();
        ScriptExprNode* thenPart = nullptr;
        if (!ParseExpr({lexer, p.depth + 1, false, true, false}, &thenPart)) return fail();
        node->left = thenPart;
        thenPart->parent = node;
        if (lexer->atEnd) return unexpectedEnd();
        if (!IsOp(lexer->current, SCRIPT_OP_COLON)) {
          Script_Error("Expected ':' in line %d: '%s'", Line(lexer), LineText(lexer));
          return fail();
        }
        if (!Script_NextToken(lexer, nullptr)) return unexpectedEnd();
        ScriptExprNode* elsePart = nullptr;
        // Passes on the caller's stop flags, so the second branch runs to the end of the enclosing
        // expression and chained conditionals nest to the right. Each link of such a chain adds
        // one to depth.
        if (!ParseExpr({lexer, p.depth + 1, p.stopAtComma, p.stopAtColon, false}, &elsePart)) return fail();
        node->right = elsePart;
        elsePart->parent = node;
        // The conditional ends the expression.
        goto done;
      }
      default:
        return syntaxError();
    }
    if (!Script_NextToken(lexer, nullptr)) break;
  }

done:
  if (!root) {
    // Neither reports nor skips; the current token stays where it is for the caller.
    if (p.allowEmpty) return false;  // a lone ";"
    if (lexer->atEnd) return unexpectedEnd();
    return syntaxError();
  }
  if (pending) {
    // An operator without its right operand.
    if (lexer->atEnd) return unexpectedEnd();
    Script_Error("Syntax error in line %d: '%s'. Expected operand.", Line(lexer), LineText(lexer));
    return fail();
  }
  // Subtrees from nested parses are part of the outermost tree, so one measurement at depth 0
  // covers them. It is needed besides the depth limit because a long chain like 1 + 1 + 1 grows in
  // height without any parser recursion.
  if (p.depth == 0) {
    const TreeShape shape = MeasureTree(root);
    if (shape.height > SCRIPT_MAX_TREE_HEIGHT) {
      Script_Error("Expression nested too deeply in line %d: '%s'", Line(lexer), LineText(lexer));
      return fail();
    }
    if (shape.assignments > SCRIPT_MAX_ASSIGN_NESTING) {
      Script_Error("Assignments nested too deeply in line %d: '%s'", Line(lexer), LineText(lexer));
      return fail();
    }
  }
  *out = root;
  return true;
}

// ---- evaluation ----

char* CopyCut(char* out, u32 size, const char* text) {
  if (size == 0) return out;
  size_t n = text ? std::strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memmove(out, text, n);
  out[n] = 0;
  return out;
}

// Stands in when an identifier has no parentheses, so handlers get a valid argument pointer either
// way.
const ScriptArgs kNoArgs{};

void UnknownIdentifier(const ScriptExprNode* node) {
  Script_Error("Unknown identifier '%s' in expression, line %d", node->text, node->line);
}

// Calls the identifier's getter or handler; null after an error.
const ScriptValue* CallSymbol(ScriptExprNode* node, ScriptValue* value) {
  ScriptSymbol* symbol = Script_ExprSymbol(node);
  if (!symbol) {
    UnknownIdentifier(node);
    return nullptr;
  }
  // Preset so that a symbol without a handler, or a handler that returns null without writing,
  // yields 0.
  ScriptValue_SetInt(value, 0);
  if (!symbol->handler) return value;
  const ScriptArgs* args = node->callArgs ? &node->callArgs->args : &kNoArgs;
  const ScriptValue* result = symbol->handler(value, symbol->userData, args);
  // The result may be the caller's own value or storage chosen by the handler, so callers read it
  // at once and do not keep the pointer.
  return result ? result : value;
}

// The target of an assignment, or null after its error.
const ScriptSymbol* AssignTarget(ScriptExprNode* node) {
  ScriptExprNode* target = node->left;
  if (!target || target->kind != ScriptExprKind::Identifier) {
    Sys_Fatal("Internal script error. Invalid assignment, line %d", node->line);
  }
  // Looks up the target without calling its handler; an assignment needs the symbol, not its
  // current value.
  ScriptSymbol* symbol = Script_ExprSymbol(target);
  if (!symbol) {
    UnknownIdentifier(target);
    return nullptr;
  }
  if (symbol->kind == ScriptSymbolKind::Constant) {
    Script_Error("Expression: Cannot assign to constant, line %d", node->line);
    return nullptr;
  }
  if (symbol->kind != ScriptSymbolKind::Variable) {
    Script_Error("Syntax error in assignment, line %d", node->line);
    return nullptr;
  }
  return symbol;
}

// Declared ahead because Assign and the three evaluators call one another.
void Assign(ScriptExprNode* value, const ScriptSymbol* symbol, ScriptExprNode* target);

// Keeps the low 32 bits, giving two's complement wraparound without signed overflow: 2147483647 +
// 1 becomes -2147483648.
i32 Wrap(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// Evaluates the whole subtree in integers, so 7 / 2 is 3 even where a real would be wanted higher
// up. String literals count as 0, and a missing node gives 0.
i32 EvalInt(ScriptExprNode* n) {
  if (!n) return 0;
  switch (n->kind) {
    case ScriptExprKind::IntLiteral: return n->intValue;
    case ScriptExprKind::RealLiteral: return Script_RealToInt(n->realValue);
    case ScriptExprKind::StringLiteral: return 0;
    case ScriptExprKind::Identifier: {
      ScriptValue value;
      const ScriptValue* result = CallSymbol(n, &value);
      return result ? result->intValue : 0;
    }
    case ScriptExprKind::Group: return EvalInt(n->inner);
    // Only the chosen branch is evaluated, so calls and assignments in the other one do not
    // happen.
    case ScriptExprKind::Conditional: return EvalInt(n->inner) ? EvalInt(n->left) : EvalInt(n->right);
    case ScriptExprKind::Operator: break;
  }
  // Unary, short-circuit, comma and assignment operators have to return from this switch. The code
  // after it evaluates both operands unconditionally.
  switch (n->op) {
    case SCRIPT_OP_PLUS: return EvalInt(n->right);
    case SCRIPT_OP_MINUS: return Wrap(-static_cast<i64>(EvalInt(n->right)));
    case SCRIPT_OP_INV: return ~EvalInt(n->right);
    case SCRIPT_OP_NOT: return EvalInt(n->right) == 0;
    case SCRIPT_OP_LAND: return EvalInt(n->left) != 0 && EvalInt(n->right) != 0;
    case SCRIPT_OP_LOR: return EvalInt(n->left) != 0 || EvalInt(n->right) != 0;
    case SCRIPT_OP_COMMA: EvalInt(n->left); return EvalInt(n->right);
    case SCRIPT_OP_ASSIGN: {
      const ScriptSymbol* symbol = AssignTarget(n);
      if (!symbol) return 0;
      Assign(n->right, symbol, n->left);
      // The value of an assignment is its right side evaluated again as an integer, not the stored
      // value. If r is a real variable, r = 7 / 2 stores 3.5 but yields 3 here, and functions on
      // the right side run twice.
      return EvalInt(n->right);
    }
    default: break;
  }
  // Widened to 64 bits so that sums, differences and products of two i32 values are exact before
  // Wrap cuts them.
  const i64 a = EvalInt(n->left);
  const i64 b = EvalInt(n->right);
  switch (n->op) {
    case SCRIPT_OP_ADD: return Wrap(a + b);
    case SCRIPT_OP_SUB: return Wrap(a - b);
    case SCRIPT_OP_MUL: return Wrap(a * b);
    case SCRIPT_OP_DIV:
      if (b == 0) {
        // Division by zero does not stop the evaluation: it sets the script error flag and
        // continues with 0.
        Script_SetErrorFlag(true);
        return 0;
      }
      return Wrap(a / b);  // INT_MIN / -1 wraps to INT_MIN
    case SCRIPT_OP_OR: return static_cast<i32>(a | b);
    case SCRIPT_OP_XOR: return static_cast<i32>(a ^ b);
    case SCRIPT_OP_AND: return static_cast<i32>(a & b);
    // The count is taken modulo 32, so a shift by 33 shifts by 1. Shifting as u32 keeps negative
    // left operands well defined.
    case SCRIPT_OP_SHL: return static_cast<i32>(static_cast<u32>(a) << (static_cast<u32>(b) & 31u));
    case SCRIPT_OP_SHR: return static_cast<i32>(a) >> (static_cast<u32>(b) & 31u);
    case SCRIPT_OP_EQ: return a == b;
    case SCRIPT_OP_NE: return a != b;
    case SCRIPT_OP_LT: return a < b;
    case SCRIPT_OP_GT: return a > b;
    case SCRIPT_OP_LE: return a <= b;
    case SCRIPT_OP_GE: return a >= b;
    default: return 0;
  }
}

// The real counterpart of EvalInt: literals and operators below work in f64, so 1 / 2 gives 0.5.
// Comparisons and logical operators yield 1.0 or 0.0.
f64 EvalReal(ScriptExprNode* n) {
  if (!n) return 0.0;
  switch (n->kind) {
    case ScriptExprKind::IntLiteral: return n->intValue;
    case ScriptExprKind::RealLiteral: return n->realValue;
    case ScriptExprKind::StringLiteral: return 0.0;
    case ScriptExprKind::Identifier: {
      ScriptValue value;
      const ScriptValue* result = CallSymbol(n, &value);
      return result ? result->realValue : 0.0;
    }
    case ScriptExprKind::Group: return EvalReal(n->inner);
    case ScriptExprKind::Conditional:
      // The test is converted to an integer first, whereas the logical operators below compare
      // with 0.0 directly.
      return Script_RealToInt(EvalReal(n->inner)) ? EvalReal(n->left) : EvalReal(n->right);
    case ScriptExprKind::Operator: break;
  }
  switch (n->op) {
    case SCRIPT_OP_PLUS: return EvalReal(n->right);
    case SCRIPT_OP_MINUS: return -EvalReal(n->right);
    case SCRIPT_OP_NOT: return EvalReal(n->right) == 0.0 ? 1.0 : 0.0;
    case SCRIPT_OP_LAND: return EvalReal(n->left) != 0.0 && EvalReal(n->right) != 0.0 ? 1.0 : 0.0;
    case SCRIPT_OP_LOR: return EvalReal(n->left) != 0.0 || EvalReal(n->right) != 0.0 ? 1.0 : 0.0;
    case SCRIPT_OP_COMMA: EvalReal(n->left); return EvalReal(n->right);
    case SCRIPT_OP_ASSIGN: {
      const ScriptSymbol* symbol = AssignTarget(n);
      if (!symbol) return 0.0;
      Assign(n->right, symbol, n->left);
      return EvalReal(n->right);
    }
    // Bit operations have no real form and give 0.0 without evaluating their operands, so calls
    // inside them are not made.
    case SCRIPT_OP_OR:
    case SCRIPT_OP_XOR:
    case SCRIPT_OP_AND:
    case SCRIPT_OP_SHL:
    case SCRIPT_OP_SHR:
    case SCRIPT_OP_INV: return 0.0;
    default: break;
  }
  const f64 a = EvalReal(n->left);
  const f64 b = EvalReal(n->right);
  switch (n->op) {
    case SCRIPT_OP_ADD: return a + b;
    case SCRIPT_OP_SUB: return a - b;
    case SCRIPT_OP_MUL: return a * b;
    case SCRIPT_OP_DIV:
      if (b == 0.0) {
        Script_SetErrorFlag(true);
        return 0.0;
      }
      return a / b;
    case SCRIPT_OP_EQ: return a == b ? 1.0 : 0.0;
    case SCRIPT_OP_NE: return a != b ? 1.0 : 0.0;
    case SCRIPT_OP_LT: return a < b ? 1.0 : 0.0;
    case SCRIPT_OP_GT: return a > b ? 1.0 : 0.0;
    case SCRIPT_OP_LE: return a <= b ? 1.0 : 0.0;
    case SCRIPT_OP_GE: return a >= b ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// `out` holds kStringBuffer bytes; the result is at most SCRIPT_MAX_STRING characters.
void EvalString(ScriptExprNode* n, char* out);

void AppendString(ScriptExprNode* n, char* out) {
  // The right part needs its own buffer because EvalString writes from the start of its output.
  // Each nested '+' thus costs a full string buffer of stack, which the tree height limit keeps
  // bounded.
  char right[kStringBuffer];
  EvalString(n, right);
  size_t have = std::strlen(out);
  // The space left includes the terminator: with out already full the size is 1 and nothing is
  // appended.
  CopyCut(out + have, static_cast<u32>(kStringBuffer - have), right);
}

void EvalString(ScriptExprNode* n, char* out) {
  if (!n) {
    // A single space is the result for a missing node and after errors throughout this function.
    CopyCut(out, kStringBuffer, " ");
    return;
  }
  switch (n->kind) {
    case ScriptExprKind::StringLiteral: CopyCut(out, kStringBuffer, n->text); return;
    case ScriptExprKind::Identifier: {
      ScriptValue value;
      const ScriptValue* result = CallSymbol(n, &value);
      CopyCut(out, kStringBuffer, result ? result->stringValue : " ");
      return;
    }
    case ScriptExprKind::Group: EvalString(n->inner, out); return;
    case ScriptExprKind::IntLiteral:
    case ScriptExprKind::RealLiteral:
      // Numbers are not converted to text: "a" + 1 reports an error and yields "a" followed by a
      // space. An identifier is accepted whatever its type, through its stringValue.
      Script_Error("Numeric member in string expression. Line %d.", n->line);
      CopyCut(out, kStringBuffer, " ");
      return;
    default: break;
  }
  if (n->kind == ScriptExprKind::Operator) {
    switch (n->op) {
      case SCRIPT_OP_ADD:
        EvalString(n->left, out);
        AppendString(n->right, out);
        return;
      case SCRIPT_OP_COMMA:
        // Evaluated only for its side effects; the next call overwrites the text.
        EvalString(n->left, out);
        EvalString(n->right, out);
        return;
      case SCRIPT_OP_ASSIGN: {
        const ScriptSymbol* symbol = AssignTarget(n);
        if (!symbol) {
          CopyCut(out, kStringBuffer, " ");
          return;
        }
        Assign(n->right, symbol, n->left);
        EvalString(n->right, out);
        return;
      }
      default: break;
    }
  }
  // Reached by conditionals and by operators other than '+', comma and assignment, none of which
  // has a string form here.
  Script_Error("Syntax error in string expression, line %d", n->line);
  CopyCut(out, kStringBuffer, " ");
}

// Stores the value's tree into the variable. The value is computed first; when `target` (the
// assignment's identifier) is given, the store happens only if the symbol is still registered
// afterwards: a function called on the right side may have unbound the variable.
void Assign(ScriptExprNode* value, const ScriptSymbol* symbol, ScriptExprNode* target) {
  if (!symbol || symbol->kind != ScriptSymbolKind::Variable) return;
  // A symbol reference loses its symbol on unregistering, so this compares pointers without
  // touching a symbol that may be gone.
  auto alive = [&] { return !target || (target->ref && target->ref->symbol == symbol); };
  // The variable's type picks the evaluator, not the type of the surrounding expression. It is
  // read before the right side runs, while the symbol is still known to exist.
  switch (symbol->valueType) {
    case ScriptValueType::Int: {
      i32 v = EvalInt(value);
      if (alive()) Script_StoreInt(symbol, v);
      break;
    }
    case ScriptValueType::Real: {
      f64 v = EvalReal(value);
      if (alive()) Script_StoreReal(symbol, v);
      break;
    }
    case ScriptValueType::String: {
      char text[kStringBuffer];
      EvalString(value, text);
      if (alive()) Script_StoreString(symbol, text);
      break;
    }
    case ScriptValueType::None: break;
  }
}

}  // namespace

// ---- public ----

bool Script_ParseExpression(ScriptLexer* lexer, ScriptExprNode** out, u32 depth, bool stopAtComma) {
  // Starts at the current token, so the caller must already have read the first one. False means
  // either an error or, without a message, an empty expression.
  return ParseExpr({lexer, depth, stopAtComma, false, true}, out);
}

bool Script_ReadExpression(ScriptLexer* lexer, ScriptExprNode** out, u32 depth) {
  *out = nullptr;
  // Steps to the first token before parsing; use this when the lexer still stands on the token
  // before the expression.
  if (!Script_NextToken(lexer, nullptr)) return false;
  return Script_ParseExpression(lexer, out, depth, false);
}

ScriptCallArgs* Script_ParseCallArgs(ScriptLexer* lexer, u32 depth) {
  return ParseCallArgs(lexer, depth);
}

// Returns null on failure, otherwise a tree the caller must free with Script_FreeExpr. The tree
// may outlive the local source because nodes hold copies of their text. Anything after the end of
// the first expression is left unread.
ScriptExprNode* Script_ParseExpressionText(const char* text, i32 firstLine) {
  if (!text) return nullptr;
  ScriptTextSource source(text, static_cast<u32>(std::strlen(text)));
  // firstLine 10 starts the counter at 9; zero and negative values start it at 0.
  source.reader.lineCounter = firstLine > 0 ? firstLine - 1 : 0;
  ScriptExprNode* tree = nullptr;
  Script_ReadExpression(&source.lexer, &tree, 0);
  return tree;
}

i32 Script_EvalIntExpr(ScriptExprNode* tree) { return EvalInt(tree); }
f64 Script_EvalRealExpr(ScriptExprNode* tree) { return EvalReal(tree); }

char* Script_EvalStringExpr(ScriptExprNode* tree, char* buffer, u32 size) {
  if (!buffer || size == 0) return buffer;
  char text[kStringBuffer];
  // Evaluated at full length first and cut to the caller's size only at the end, so buffer is not
  // written while script functions are still running.
  EvalString(tree, text);
  return CopyCut(buffer, size, text);
}

void Script_AssignExpr(ScriptExprNode* tree, const ScriptSymbol* symbol) {
  // Without a target there is no reference to check, so the caller must make sure that evaluating
  // the tree does not unregister the symbol.
  Assign(tree, symbol, nullptr);
}

// Uses an explicit stack, since it also frees trees that were refused for being too tall. Children
// are pushed before their node or argument block is released, and null is accepted.
void Script_FreeExpr(ScriptExprNode* tree) {
  if (!tree) return;
  std::vector<ScriptExprNode*> stack{tree};
  while (!stack.empty()) {
    ScriptExprNode* node = stack.back();
    stack.pop_back();
    if (node->inner) stack.push_back(node->inner);
    if (node->left) stack.push_back(node->left);
    if (node->right) stack.push_back(node->right);
    if (ScriptCallArgs* call = node->callArgs) {
      for (u32 i = 0; i < call->args.count; ++i) {
        if (call->items[i]) stack.push_back(call->items[i]);
      }
      Mem_Free(call);
    }
    if (node->ref) Script_FreeSymbolRef(node->ref);
    Mem_Free(node);
  }
}

ScriptSymbol* Script_ExprSymbol(ScriptExprNode* node) {
  if (!node || node->kind != ScriptExprKind::Identifier) return nullptr;
  // The first successful lookup is cached in the node, which owns the reference from then on;
  // later evaluations skip the search by name.
  if (!node->ref) {
    node->ref = Script_ResolveSymbolRef(node->text);
    if (!node->ref) return nullptr;  // not registered now: tried again next time
  }
  return node->ref->symbol;  // null once its symbol was unregistered
}

ScriptExprNode* Script_NewExprNode(ScriptExprKind kind, i32 intValue, f64 realValue, const char* text,
                                   i32 line, ScriptExprNode* previousString) {
  // Null text is stored as an empty string, so node->text can be read for every kind of node.
  const size_t length = text ? std::strlen(text) : 0;
  if (previousString) {
    // Joins a string literal onto the one before it: a new node in its place.
    const size_t had = std::strlen(previousString->text);
    ScriptExprNode* node = AllocNode(ScriptExprKind::StringLiteral, previousString->text, had, text, length,
                                     previousString->line);
    node->parent = previousString->parent;
    // Finds the child link that pointed to the old literal. Without a parent nothing is relinked,
    // and a caller holding it as root must store the returned node.
    if (ScriptExprNode* parent = node->parent) {
      if (parent->right == previousString) parent->right = node;
      if (parent->left == previousString) parent->left = node;
      if (parent->inner == previousString) parent->inner = node;
    }
    // The old node is gone after this, so the caller has to replace each pointer it kept. Kind,
    // values and line passed in are ignored when joining.
    Mem_Free(previousString);
    return node;
  }
  ScriptExprNode* node = AllocNode(kind, text, length, nullptr, 0, line);
  node->intValue = intValue;
  node->realValue = realValue;
  return node;
}

bool Script_IsUnaryOp(u32 code) {
  return code == SCRIPT_OP_PLUS || code == SCRIPT_OP_MINUS || code == SCRIPT_OP_INV || code == SCRIPT_OP_NOT;
}

// Decides ties in the parser's climb: for the operators excluded here an equal precedence ends it,
// so the later one nests on the right.
bool Script_IsLeftAssoc(u32 code) {
  return !(Script_IsUnaryOp(code) || code == SCRIPT_OP_ASSIGN || code == SCRIPT_OP_QUESTION);
}

// Smaller numbers bind tighter. As in C, '&' (8) is looser than '==' (7), so a & b == c means a &
// (b == c). Only the order matters to the parser, so a new operator needs a number that fits
// between its neighbours.
u32 Script_OperatorPrecedence(u32 code) {
  switch (code) {
    case SCRIPT_OP_PLUS:
    case SCRIPT_OP_MINUS:
    case SCRIPT_OP_INV:
    case SCRIPT_OP_NOT: return 2;
    case SCRIPT_OP_MUL:
    case SCRIPT_OP_DIV: return 3;
    case SCRIPT_OP_ADD:
    case SCRIPT_OP_SUB: return 4;
    case SCRIPT_OP_SHL:
    case SCRIPT_OP_SHR: return 5;
    case SCRIPT_OP_LT:
    case SCRIPT_OP_GT:
    case SCRIPT_OP_LE:
    case SCRIPT_OP_GE: return 6;
    case SCRIPT_OP_EQ:
    case SCRIPT_OP_NE: return 7;
    case SCRIPT_OP_AND: return 8;
    case SCRIPT_OP_XOR: return 9;
    case SCRIPT_OP_OR: return 10;
    case SCRIPT_OP_LAND: return 11;
    case SCRIPT_OP_LOR: return 12;
    case SCRIPT_OP_QUESTION: return 13;
    case SCRIPT_OP_ASSIGN: return 14;
    case SCRIPT_OP_COMMA: return 15;
    // NewOperator asks for every operator it creates, so a new code without a case here ends in
    // this fatal error as soon as it is parsed.
    default: Sys_Fatal("Script: Internal Error: Unknown opcode: %02X.", code);
  }
}
