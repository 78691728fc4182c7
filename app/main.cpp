// The program: hands the command line to the engine's entry.
#include "core/entry.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
