// The program: hands the command line to the engine's entry.
#include "app/entry.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
