// Warnings a field geophysicist needs about a coefficient table.
#ifndef RHOFAC_TOOLS_SURVEY_WARNINGS_HPP
#define RHOFAC_TOOLS_SURVEY_WARNINGS_HPP

#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

// The default limit on |K|: ten times the line-0 coefficient at the
// midpoint of AB, CK*((AB/2)^2 - (MN/2)^2)/2; 0 (no limit) when that is 0.
double default_max_k(const Layout& layout);

// One message per finding, each naming the line and the stations:
//   - runs of stations where K is infinite or NaN;
//   - each place where K changes sign along a line (zeros skipped);
//   - runs of stations where |K| exceeds max_k (when max_k > 0).
std::vector<std::string> survey_warnings(const Layout& layout, const Table& table, double max_k);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_SURVEY_WARNINGS_HPP
