/*
 * Loads, compiles, runs and releases scripts. Script_Load picks a compiled program or the source
 * by the settings and file times, compiling through CompileRecord when the program is out of date,
 * and hands back a ScriptRecord that holds one of the two forms. Script_Run then hands a compiled
 * program to the virtual machine, or lexes, parses and executes the source statement by statement.
 * Script_Unload gives back what the record holds, so a caller loads, runs, then unloads. The break
 * and error flags are shared script state, which Script_Run clears before a run so that an earlier
 * one cannot influence it.
 */
#include "core/script/scriptfile.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/codegen.h"
#include "core/script/expr.h"
#include "core/script/parser.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/source.h"
#include "core/script/symbols.h"

namespace {

struct LoadForms {
  bool compile = true;
  bool precompiled = false;
} g_forms;

constexpr const char* kCompileError = "An error occured when compiling file: %s";

// The zero fill matters: a fresh record counts as source form with no text, no program and nothing
// owned, so the callers set just the fields of their form.
ScriptRecord* NewRecord() {
  auto* record = static_cast<ScriptRecord*>(Mem_Alloc(sizeof(ScriptRecord), alignof(ScriptRecord)));
  std::memset(record, 0, sizeof *record);
  return record;
}

// A path longer than 127 characters is cut, not refused; the destination must have
// SCRIPT_PATH_SIZE bytes.
void CopyPath(char* destination, const char* path) {
  size_t n = strnlen(path, SCRIPT_PATH_SIZE - 1);
  std::memcpy(destination, path, n);
  destination[n] = 0;
}

void FormPath(char* destination, const char* path, const char* extension) {
  if (!Script_ReplaceExtension(destination, SCRIPT_PATH_SIZE, path, extension))
    Sys_Fatal("Path too long: '%s'", path);
}

// The record takes over the program, which Script_Unload later frees.
ScriptRecord* CompiledRecord(QVMInstance* program, const char* qvmPath) {
  ScriptRecord* record = NewRecord();
  record->compiled = 1;
  record->program = program;
  CopyPath(record->path, qvmPath);
  return record;
}

// The program at qvmPath, or null (missing or refused by the loader), without a message.
QVMInstance* TryLoadProgram(const char* qvmPath) {
  if (!Resource_Exists(qvmPath)) return nullptr;
  return QVM_Load(qvmPath, 0, 0);
}

// Flushes the text just when this record holds an owner of it, then clears the fields so that no
// stale pointer stays behind.
void ReleaseSource(ScriptRecord* record) {
  if (record->ownsSource && record->sourceText) Resource_Flush(record->sourceText);
  record->sourceText = nullptr;
  record->sourceSize = 0;
  record->ownsSource = 0;
}

ScriptRecord* LoadSourceRecord(const char* path) {
  if (!Resource_Exists(path)) return nullptr;
  u32 size = 0;
  void* text = Resource_Load(path, &size);
  if (!text) return nullptr;
  ScriptRecord* record = NewRecord();
  record->sourceText = static_cast<const char*>(text);
  record->sourceSize = size;
  // The load took an owner of a file's record, given back with the record; a container's
  // entry goes with its container.
  record->ownsSource = Resource_HasOwners(path) ? 1 : 0;
  CopyPath(record->path, path);
  return record;
}

// Replaces `target` with the file at `source` through the file layer (the local device
// swaps the file in only once it is completely written). False when it could not.
bool ReplaceFile(const char* target, const char* source) {
  u32 size = 0;
  void* data = FS_Load(source, &size);
  if (!data) return false;
  bool ok = false;
  if (FSFile* file = FS_Open(target, "w")) {
    // A short write and a pending file error both count as failure; the file is closed in either
    // case, before the read-back below.
    ok = FS_Write(file, data, size) == size && !FS_GetError(file);
    FS_Close(file);
  }
  // The swap happens on close, which reports nothing: read the target back.
  if (ok) {
    u32 writtenSize = 0;
    void* written = FS_Load(target, &writtenSize);
    ok = written && writtenSize == size && std::memcmp(written, data, size) == 0;
    if (written) FS_Unload(written);
  }
  FS_Unload(data);
  return ok;
}

enum class CompileResult { Ok, GenerationFailed, AssemblyFailed };

// Source to assembly to a checked ".qvm". The old ".qvm" is replaced only by a program that
// loads; on an assembly failure the ".qas" stays for inspection.
CompileResult CompileRecord(ScriptRecord* record, const char* qvmPath, const char* qasPath) {
  if (Script_GenerateAssembly(qasPath, record) != 0) {
    // Assembly text from a failed generation is incomplete, so it is not kept, unlike after an
    // assembly failure.
    FS_Delete(qasPath);
    return CompileResult::GenerationFailed;
  }
  char newPath[SCRIPT_PATH_SIZE];
  // Room for ".new" and the terminator: a path of 123 characters still fits (123 + 4 + 1 = 128),
  // one of 124 is fatal.
  if (std::strlen(qvmPath) + 4 >= SCRIPT_PATH_SIZE) Sys_Fatal("Path too long: '%s'", qvmPath);
  std::strcpy(newPath, qvmPath);
  std::strcat(newPath, ".new");
  // A leftover from an earlier compile must go first, or the check below could load it in place of
  // this assembly's output.
  FS_Delete(newPath);
  bool ok = QVMAsm_Assemble(newPath, qasPath) == 0;
  if (ok) {
    QVMInstance* check = TryLoadProgram(newPath);
    ok = check != nullptr;
    QVM_Free(check);
  }
  // The old program is touched only here, after the new one has loaded; the ".new" file is then
  // removed whatever the outcome.
  if (ok) ok = ReplaceFile(qvmPath, newPath);
  FS_Delete(newPath);
  return ok ? CompileResult::Ok : CompileResult::AssemblyFailed;
}

// One top-level statement at a time; false when a statement failed to parse or raised the
// error flag.
bool RunSource(ScriptRecord* record) {
  ScriptTextSource source(record->sourceText ? record->sourceText : "",
                          record->sourceText ? record->sourceSize : 0);
  for (;;) {
    // A requested break ends the run early but counts as success, as does reaching the end of the
    // text.
    if (Script_IsBreakEnabled() && Script_IsBreakRequested()) return true;
    // The first token of a statement is fetched here, so Script_ParseBlock starts with it already
    // current in the lexer.
    if (!Script_NextToken(&source.lexer, nullptr)) return true;
    ScriptStatement* statement = nullptr;
    if (!Script_ParseBlock(&source.lexer, &statement)) return false;
    Script_ExecBlock(statement);
    // Freed before the error flag is tested, so a statement that raised the flag is released too.
    Script_FreeBlock(statement);
    if (Script_GetErrorFlag()) return false;
  }
}

}  // namespace

// The extension brings its own dot. Without a dot in the last path component it is appended:
// "a.b/c" with ".qvm" gives "a.b/c.qvm".
bool Script_ReplaceExtension(char* destination, u32 size, const char* path, const char* extension) {
  size_t length = std::strlen(path);
  size_t stem = length;
  for (size_t i = length; i > 0; --i) {
    char c = path[i - 1];
    // Stopping at a separator keeps a dot in a directory name from being taken for the start of
    // the extension.
    if (c == '/' || c == '\\' || c == ':') break;
    if (c == '.') {
      stem = i - 1;
      break;
    }
  }
  size_t extensionLength = std::strlen(extension);
  // The size includes the terminator: "ai/x.qsc" to ".qvm" has a stem of 4 and needs 4 + 4 + 1 = 9
  // bytes. On failure the destination becomes an empty string.
  if (stem + extensionLength + 1 > size) {
    if (size) destination[0] = 0;
    return false;
  }
  // memmove allows the destination to be the path itself, for a change in place.
  std::memmove(destination, path, stem);
  std::memcpy(destination + stem, extension, extensionLength + 1);
  return true;
}

ScriptRecord* Script_LoadSource(const char* path) {
  ScriptRecord* record = LoadSourceRecord(path);
  if (record) Script_SetBreakEnabled(false);
  return record;
}

ScriptRecord* Script_LoadCompiled(const char* qvmPath) {
  QVMInstance* program = TryLoadProgram(qvmPath);
  return program ? CompiledRecord(program, qvmPath) : nullptr;
}

ScriptRecord* Script_CompileInMemory(const char* path) {
  ScriptRecord* source = LoadSourceRecord(path);
  if (!source) return nullptr;
  std::string text;
  u32 errors = Script_GenerateAssemblyText(source->sourceText, source->sourceSize, &text);
  // The generated text is all that the assembler needs, so the source goes before the outcome is
  // looked at and no later exit has to release it.
  Script_Unload(source);
  QVMInstance* program = nullptr;
  if (errors == 0) {
    std::vector<u8> image;
    if (QVMAsm_AssembleText(text.data(), (u32)text.size(), &image) == 0)
      program = QVM_LoadImage(image.data(), (u32)image.size(), 0, 0);
  }
  // Generation, assembly and image loading failures all arrive here as a null program and share
  // one message.
  if (!program) {
    Script_Error(kCompileError, path);
    return nullptr;
  }
  return CompiledRecord(program, path);
}

void Script_SetPrecompiled(bool precompiled) { g_forms.precompiled = precompiled; }
bool Script_GetPrecompiled() { return g_forms.precompiled; }
bool Script_GetCompile() { return g_forms.compile; }

ScriptRecord* Script_Load(const char* path) {
  char qvmPath[SCRIPT_PATH_SIZE];
  char qasPath[SCRIPT_PATH_SIZE];
  const bool compile = g_forms.compile;
  if (compile) {
    FormPath(qvmPath, path, ".qvm");
    // With precompiled scripts on there is no way back to the source: a missing program gives
    // null.
    if (g_forms.precompiled) return Script_LoadCompiled(qvmPath);
    if (Resource_Exists(qvmPath)) {
      u64 qvmTime = 0, sourceTime = 0;
      Resource_GetFileTime(&qvmTime, qvmPath);
      Resource_GetFileTime(&sourceTime, path);
      // Equal times count as up to date; only a source newer than its program forces a compile.
      if (Resource_CompareFileTime(qvmTime, sourceTime) >= 0) {
        // A program that is current but does not load falls through to a fresh compile from the
        // source.
        if (QVMInstance* program = QVM_Load(qvmPath, 0, 0)) return CompiledRecord(program, qvmPath);
      }
    }
  }
  ScriptRecord* record = LoadSourceRecord(path);
  if (!record) return nullptr;
  Script_SetBreakEnabled(false);
  if (!compile) return record;

  FormPath(qasPath, path, ".qas");
  switch (CompileRecord(record, qvmPath, qasPath)) {
    case CompileResult::GenerationFailed:
      // Released before the report, because Script_Error can be fatal and not come back here.
      Script_Unload(record);
      Script_Error(kCompileError, path);
      return nullptr;
    case CompileResult::AssemblyFailed:
      // Runs in source form.
      Script_Error(kCompileError, path);
      return record;
    case CompileResult::Ok:
      break;
  }
  FS_Delete(qasPath);
  Script_Unload(record);
  // The program is loaded again from its final path; the instance used for checking in
  // CompileRecord was freed there.
  QVMInstance* program = TryLoadProgram(qvmPath);
  if (!program) {
    Script_Error("Failed to load QVM file: %s", qvmPath);
    return nullptr;
  }
  return CompiledRecord(program, qvmPath);
}

bool Script_Compile(const char* path) {
  ScriptRecord* record = LoadSourceRecord(path);
  if (!record) return false;
  char qvmPath[SCRIPT_PATH_SIZE];
  char qasPath[SCRIPT_PATH_SIZE];
  FormPath(qvmPath, path, ".qvm");
  FormPath(qasPath, path, ".qas");
  // Clears assembly text left by an earlier failed compile, so a ".qas" found afterwards belongs
  // to this one.
  FS_Delete(qasPath);
  // The record goes with every way out, fatal errors in tests included.
  struct Releaser {
    ScriptRecord* record;
    ~Releaser() { Script_Unload(record); }
  } releaser{record};
  CompileResult result = CompileRecord(record, qvmPath, qasPath);
  if (result == CompileResult::Ok) {
    FS_Delete(qasPath);
    return true;
  }
  Script_Error(kCompileError, path);
  return false;
}

bool Script_Run(ScriptRecord* record) {
  if (!record) return false;
  Script_ClearBreak();
  Script_ClearErrorFlag();
  bool ok = true;
  if (record->compiled) {
    if (QVM_Run(record->program) != 0) {
      ok = false;
      Script_Error("Error in QVM program: %s\r\n%s", record->path, record->program->errorText);
    }
  } else {
    ok = RunSource(record);
    if (!ok) {
      if (Script_GetWarningLevel() != 0) Script_Error("An error occured in script file: %s", record->path);
      // The flag stays set after a failed statement, so it is cleared here to keep the failure
      // from leaking into later script work.
      Script_ClearErrorFlag();
    }
  }
  Script_ClearBreak();
  return ok;
}

bool Script_RunOnce(const char* path) {
  ScriptRecord* record = Script_Load(path);
  if (!record) return false;
  // The destructor unloads the record on a normal return and also when an exception leaves
  // Script_Run.
  struct Unloader {
    ScriptRecord* record;
    ~Unloader() { Script_Unload(record); }
  } unloader{record};
  return Script_Run(record);
}

void Script_Unload(ScriptRecord* record) {
  if (!record) return;
  // The compiled flag decides which form is released, so it must agree with the fields that were
  // filled in.
  if (record->compiled)
    QVM_Free(record->program);
  else
    ReleaseSource(record);
  Mem_Free(record);
}

ScriptExprNode* Script_ParseExprString(const char* text) {
  return Script_ParseExpressionText(text ? text : "", 1);
}

// Zero is both the answer for a text that gives no tree and a valid result, so callers cannot tell
// the two apart by the value.
i32 Script_EvalIntString(const char* text) {
  // The tree goes also when the evaluation ends in a fatal error that a caller catches.
  struct Tree {
    ScriptExprNode* root;
    ~Tree() { Script_FreeExpr(root); }
  } tree{Script_ParseExprString(text)};
  return tree.root ? Script_EvalIntExpr(tree.root) : 0;
}
