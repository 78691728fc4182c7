/*
 * Evaluates expressions that name level objects by rewriting their text, compiling the result and
 * keeping it between calls. LevelExpression_Evaluate drives this: it discards the compiled form
 * when a referenced task has gone, compiles when no rewritten text exists, and then evaluates. A
 * non-null `rewritten` therefore means that compiling was tried, even if it failed, and the
 * handles in `refs` reveal deleted tasks. A changed `source` is not noticed by itself; it takes
 * effect at the next compile.
 */
#include "core/level/levelexpr.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/level/loader.h"
#include "core/memory.h"
#include "core/script/expr.h"
#include "core/script/symbols.h"
#include "core/util/text.h"

namespace {
char* HeapCopy(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(Mem_Alloc(n, 1));
  std::memcpy(p, s, n);
  return p;
}

// Only the first refCount entries are live; the pointers left behind them must not be used.
void ReleaseRefs(LevelExpression* e) {
  for (i32 i = 0; i < e->refCount; ++i) QTaskHandle_Release(e->refs[i]);
  e->refCount = 0;
}

struct Writer {
  char buf[kLevelExprRewriteSize];
  size_t len = 0;
  bool overflow = false;
  void Append(const char* s, size_t n) {
    // The >= keeps one byte for the terminator. A shorter piece may still be appended after an
    // overflow, so the text is unusable once the flag is set.
    if (len + n >= sizeof buf) {
      overflow = true;
      return;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
  void Append(const char* s) { Append(s, std::strlen(s)); }
};
}  // namespace

void LevelExpression_Init(LevelExpression* e) {
  e->source = nullptr;
  e->rewritten = nullptr;
  e->compiled = nullptr;
  for (auto& h : e->refs) h = nullptr;
  e->refCount = 0;
}

// Reads the digits directly before the first dot, or at the end when there is none:
// "Door_12.isOpen" gives 12, "this.x" gives -1.
i32 LevelExpression_ParseRefId(const char* token) {
  const char* dot = std::strchr(token, '.');
  const char* end = dot ? dot : token + std::strlen(token);
  const char* p = end;
  while (p > token && std::isdigit((unsigned char)p[-1])) --p;
  if (p == end) return -1;
  i32 id = 0;
  for (; p < end; ++p) {
    id = id * 10 + (*p - '0');
    // Tested after each digit, so the product above never exceeds 10,000,009 and cannot overflow.
    if (id > 1000000) return 1000000;  // far past any id; reads as a missing object
  }
  return id;
}

// A task named several times takes one entry. Do not pass null: a handle whose task has gone also
// reads null and would match.
bool LevelExpression_AddTaskRef(LevelExpression* e, QTask* task) {
  for (i32 i = 0; i < e->refCount; ++i)
    if (QTaskHandle_Get(e->refs[i]) == task) return true;
  if (e->refCount >= kLevelExprMaxRefs) return false;
  e->refs[e->refCount++] = QTaskHandle_New(task);
  return true;
}

void LevelExpression_Compile(LevelExpression* e, QTask* self) {
  ReleaseRefs(e);
  if (e->compiled) Script_FreeExpr(e->compiled);
  e->compiled = nullptr;

  Writer w;
  bool tooManyRefs = false;
  const char* p = e->source ? e->source : "";
  char token[128];
  while (*p) {
    const char* end = nullptr;
    // Spaces are kept as they stand, so that the rewrite reads like its source.
    if (std::isspace((unsigned char)*p) || !Text_ScanToken(p, &end, token, sizeof token)) {
      w.Append(p, 1);
      ++p;
      continue;
    }
    const char* text = nullptr;
    char named[192];
    // Numbers stay as written; otherwise 12 would be taken for object 12.
    if (!std::isdigit((unsigned char)token[0])) {
      i32 id = LevelExpression_ParseRefId(token);
      if (id != -1) {
        if (QTask* t = Level_GetTaskByID(id)) {
          if (!LevelExpression_AddTaskRef(e, t)) tooManyRefs = true;
        } else {
          text = "0";
        }
      }
      if (!text && std::strncmp(token, "this.", 5) == 0 && self) {
        char name[64];
        Task_GetDisplayName(self, name);
        // Fits: at most 63 characters of name, a dot and 122 of the token.
        std::snprintf(named, sizeof named, "%s.%s", name, token + 5);
        text = named;
      }
      // The "0" of a missing object must stand. With object 7 present "Door_7.isExists" becomes
      // "1", without it "0".
      if (!text || text == named) {
        if (std::strstr(token, ".isExists")) text = "1";
      }
    }
    if (text)
      w.Append(text);
    else
      w.Append(p, (size_t)(end - p));  // the token as written, quotes and escapes included
    p = end;
  }
  w.Append(";");

  if (e->rewritten) Mem_Free(e->rewritten);
  e->rewritten = nullptr;
  if (w.overflow || tooManyRefs) {
    // Keep a rewritten text so that it is not compiled again every tick; it reads 0.
    e->rewritten = HeapCopy(";");
    Script_Error("Level expression too long or naming more than %d objects: '%.200s'", kLevelExprMaxRefs,
                 e->source ? e->source : "");
    return;
  }
  e->rewritten = HeapCopy(w.buf);
  // Parsing is kept quiet and the caller's error flag restored. If no expression results,
  // `rewritten` still stops a new attempt on each call, and the value is 0.
  Script_PushWarningLevel(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  bool hadError = Script_GetErrorFlag();
  e->compiled = Script_ParseExpressionText(e->rewritten);
  Script_SetErrorFlag(hadError);
  Script_PopWarningLevel();
}

// One lost task discards the whole compiled form, since its name is now to be rewritten as "0".
// Objects already missing at compile time hold no handle and do not trigger this.
void LevelExpression_DropIfStale(LevelExpression* e) {
  bool stale = false;
  for (i32 i = 0; i < e->refCount; ++i)
    if (!QTaskHandle_Get(e->refs[i])) stale = true;
  if (!stale) return;
  ReleaseRefs(e);
  if (e->rewritten) Mem_Free(e->rewritten);
  e->rewritten = nullptr;
  if (e->compiled) Script_FreeExpr(e->compiled);
  e->compiled = nullptr;
}

f64 LevelExpression_Evaluate(LevelExpression* e, QTask* self) {
  // Must come first: dropping clears `rewritten`, so the next line recompiles within the same
  // call.
  if (e->rewritten) LevelExpression_DropIfStale(e);
  if (!e->rewritten) LevelExpression_Compile(e, self);
  return e->compiled ? Script_EvalRealExpr(e->compiled) : 0.0;
}

// False until the first compile, even with a source, and also after a failed one.
bool LevelExpression_IsSet(const LevelExpression* e) {
  return e->source && e->rewritten && e->rewritten[0] && e->compiled;
}

// `source` is released too, so it must come from Mem_Alloc. The cleared fields allow a second
// call.
void LevelExpression_Free(LevelExpression* e) {
  ReleaseRefs(e);
  if (e->source) Mem_Free(e->source);
  if (e->rewritten) Mem_Free(e->rewritten);
  if (e->compiled) Script_FreeExpr(e->compiled);
  e->source = e->rewritten = nullptr;
  e->compiled = nullptr;
}
