/*
 * Passes the command line to RunProgram, whose result is the exit status.
 */
#include "app/program.h"

int main(int argc, char** argv) { return recodex::RunProgram(argc, argv); }
