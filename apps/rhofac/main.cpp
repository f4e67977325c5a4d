// rhofac: the coefficient table of any gradient-array layout, as list-style
// records, CSV, JSON, hex bit patterns or a row per station and line, with
// survey warnings and a plot; the survey plan; apparent resistivity from
// field readings.
#include "commands/command_line.hpp"

int main(int argc, char** argv) { return rhofac::tools::run_rhofac(argc, argv); }

// What the sanitizers are to pass over in GDAL and GMT, which are no fault
// of this program's: GMT's sessions leave their own strings behind (its
// module set-up's, never freed), and GDAL takes its own mutexes in an
// order ThreadSanitizer reads as a possible deadlock. The sanitizers ask
// the program for these; other builds never call them.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libgmt.so\n"; }
// Quietly: a run's output is the run's alone.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
