#pragma once
// The refhost command line (refhost --help lists it): fit, run and info.

namespace bendwise {

// Runs one command line (argv[0] the program's name) and returns its exit
// status: 0 done, 1 a fit failed or a --tolerance was not met, 2 bad usage
// or a bad input file. Writes to standard output and standard error and,
// when a run succeeds, its output files; throws nothing.
int refhost_program(int argc, char** argv);

}  // namespace bendwise
