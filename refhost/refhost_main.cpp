// refhost: the command-line Ostrel stand-in (refhost/refhost_cli.h).
#include "refhost/refhost_cli.h"

int main(int argc, char** argv) { return bendwise::refhost_program(argc, argv); }
