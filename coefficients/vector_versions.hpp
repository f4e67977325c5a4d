// The versions of the station loops, for tests and benchmarks: which ones
// this machine runs, and a switch to make the library use one of them, so
// that the bit-exact tests can run on every version, not only the one the
// CPU would pick. Not part of the public API.
#ifndef RHOFAC_COEFFICIENTS_VECTOR_VERSIONS_HPP
#define RHOFAC_COEFFICIENTS_VECTOR_VERSIONS_HPP

#include <string>
#include <vector>

namespace rhofac::detail {

// The names of the versions this machine can run ("baseline", "avx2",
// "avx512"), in order; the library starts with the last.
std::vector<std::string> vector_versions();

// The version in use.
std::string vector_version();

// Switches every later call to the named version; false, and no change,
// when the name is unknown or the machine cannot run it.
bool use_vector_version(const std::string& name);

}  // namespace rhofac::detail

#endif  // RHOFAC_COEFFICIENTS_VECTOR_VERSIONS_HPP
