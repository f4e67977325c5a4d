// The whole rhofac tool behind one call, for the programs that are it.
#ifndef RHOFAC_COMMANDS_COMMAND_LINE_HPP
#define RHOFAC_COMMANDS_COMMAND_LINE_HPP

namespace rhofac::tools {

// Parses the command line (argv[0] is the program) and runs its command;
// the exit status. Never throws.
int run_rhofac(int argc, char** argv);

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_COMMAND_LINE_HPP
