// bmqac: the port's program. Everything happens in the entry.
#include "program_entry.h"

int main(int argc, char** argv) { return runProgramEntry(argc, argv); }
