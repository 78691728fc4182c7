// tolvar-script: compile, list and run scripts from the command line. Each sub-command is a
// row of the table in main.cpp; a new one is a function of this shape and one more row.
#pragma once
#include <string>

// argv[0] is the sub-command's name; the result is the process exit code.
using ToolCommandFn = int (*)(int argc, char** argv);

struct ToolCommand {
  const char* name;
  const char* usage;  // the arguments, for the usage text
  ToolCommandFn run;
  bool wholeEngine = false;  // starts every engine module (Tool_StartEngine) instead
};

// Starts the engine layers a script needs (memory, files, resources, the script system with
// the machine, generator, assembler and disassembler); fatal errors print their text on
// standard error and end the process with exit code 1.
void Tool_Start();
void Tool_Stop();
// Starts and stops the whole engine as the game does (every module and task type, no
// window), with the tool's error hooks.
void Tool_StartEngine();
void Tool_StopEngine();

// Makes the folder of a host path the working directory and gives the file's path below
// "LOCAL:" (the file layer's paths are short and device-relative). Empty when the folder
// does not exist.
std::string Tool_LocalPath(const char* hostPath);
bool Tool_HasExtension(const char* path, const char* extension);

int Tool_Compile(int argc, char** argv);
int Tool_Disasm(int argc, char** argv);
int Tool_Run(int argc, char** argv);
int Tool_Level(int argc, char** argv);
