/*
 * Hands the arguments unchanged to RunCommandLine and returns its exit status.
 */
#include "cli/command_line.h"

int main(int argc, char **argv) { return korvex::cli::RunCommandLine(argc, argv); }
