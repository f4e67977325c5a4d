// The planner's tool: the page calls this main() with the arguments of a
// rhofac command line, in the browser's own thread or a worker.
#include "commands/command_line.hpp"

int main(int argc, char** argv) { return rhofac::tools::run_rhofac(argc, argv); }
