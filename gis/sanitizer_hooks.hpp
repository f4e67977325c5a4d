// What the sanitizers are to pass over in GDAL and GMT, which are no fault
// of this program's: GMT's sessions leave their own strings behind (its
// module set-up's, never freed), and GDAL takes its own mutexes in an
// order ThreadSanitizer reads as a possible deadlock. The sanitizers ask
// the program for these; other builds never call them. Included once by
// each program that loads the GIS libraries (the tool, the gis tests).
#ifndef RHOFAC_GIS_SANITIZER_HOOKS_HPP
#define RHOFAC_GIS_SANITIZER_HOOKS_HPP

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libgmt.so\n"; }
// Quietly: a run's output is the run's alone.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

#endif  // RHOFAC_GIS_SANITIZER_HOOKS_HPP
