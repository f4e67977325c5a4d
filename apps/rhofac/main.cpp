// rhofac: the coefficient table of any gradient-array layout, as list-style
// records, CSV, JSON, hex bit patterns or a row per station and line, with
// survey warnings and a plot; the survey plan; apparent resistivity from
// field readings.
#include "commands/command_line.hpp"
#include "gis/sanitizer_hooks.hpp"

int main(int argc, char** argv) { return rhofac::tools::run_rhofac(argc, argv); }
