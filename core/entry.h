// The engine's entry: takes the command line, runs the program, returns the exit code.
#pragma once

int WinMain(int argc, char** argv);
