// rhofac: the coefficient table of any gradient-array layout, as list-style
// records, CSV, JSON, hex bit patterns or a row per station and line, with
// survey warnings and a plot; the survey plan; apparent resistivity from
// field readings.
#include "commands/command_line.hpp"

int main(int argc, char** argv) { return rhofac::tools::run_rhofac(argc, argv); }

// Under LeakSanitizer: GMT's sessions leave their own strings behind (its
// module set-up's, never freed), which are no leak of this program's. The
// sanitizer asks the program for this; other builds never call it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libgmt.so\n"; }
