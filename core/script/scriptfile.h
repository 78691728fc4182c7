// Script files: a script exists as source (".qsc"), assembly text (".qas", a temporary of
// compilation) and compiled program (".qvm") under one base name. A script is loaded in
// source or compiled form, run once from start to end (its calls into registered functions
// are what has effect) and released: load, run, unload.
//
// Compilation never reports success for an output that does not load, and replaces a
// ".qvm" only with one that loads: the new program is assembled beside it (".qvm.new"),
// loaded as a check and then copied over the old one through the file layer, whose local
// device replaces a file only once it is completely written.
#pragma once
#include "core/types.h"

struct QVMInstance;
struct ScriptExprNode;

constexpr u32 SCRIPT_PATH_SIZE = 128;

struct ScriptRecord {
  char path[SCRIPT_PATH_SIZE];  // the form that was loaded: the ".qvm" path, or the source
  const char* sourceText;       // the source as loaded through the resource layer, or null
  u32 sourceSize;
  QVMInstance* program;         // compiled form, or null
  u8 compiled;                  // 1 when program is set
  u8 ownsSource;                // the source was registered for this record and is released
                                // with it (a resource registered by others is left alone)
};

// The two settings that choose the form Script_Load reads. They belong to the application's
// settings, which keep them here (App_GetCompileScripts, App_SetPrecompiledScripts): compiled
// scripts are always on, precompiled scripts off until the game's initialisation sets them.
void Script_SetPrecompiled(bool precompiled);
bool Script_GetPrecompiled();
bool Script_GetCompile();

// Loads the script at path (a ".qsc" path) in the form the settings choose:
// - compile-scripts and precompiled-scripts on: only the ".qvm" (null when it is missing or
//   does not load, without a message);
// - compile-scripts on: the ".qvm" when it is not older than the source, otherwise the
//   source compiled anew; a source whose assembly fails is returned in source form;
// - compile-scripts off: the source.
// Null when the source is missing too.
ScriptRecord* Script_Load(const char* path);
// The source form, whatever the settings (null when the file is missing).
ScriptRecord* Script_LoadSource(const char* path);
// A compiled program by its own path (null when missing or not loadable).
ScriptRecord* Script_LoadCompiled(const char* qvmPath);
// The source at path compiled in memory, no file written (the record's path is the
// source's). Null when the source is missing or does not compile (reported as by
// Script_Compile).
ScriptRecord* Script_CompileInMemory(const char* path);

// Compiles the source at path into the ".qvm" beside it. Nothing happens when the source is
// missing. Errors go through Script_Error ("An error occured when compiling file: %s"); the
// old ".qvm" stays in place on every failure. True on success.
bool Script_Compile(const char* path);

// Runs the script once. Errors go through Script_Error (shown unless the warning level is
// 0). True when the run ended without an error.
bool Script_Run(ScriptRecord* record);
void Script_Unload(ScriptRecord* record);

// The definition-script pattern: load, run once, unload. False when the script is missing
// (the caller reports that in its own words) or its run failed.
bool Script_RunOnce(const char* path);

ScriptExprNode* Script_ParseExprString(const char* text);
// Parses, evaluates as an integer and frees. A text that does not parse and a name that is
// not registered are script errors (Script_Error): fatal at a warning level above 0, and the
// value 0 at level 0. Callers that take optional names test them (Script_FindSymbol) first.
i32 Script_EvalIntString(const char* text);

// The path with its extension (from the last '.') replaced; false when it does not fit.
bool Script_ReplaceExtension(char* destination, u32 size, const char* path, const char* extension);
