// Whether a layout has a table the tool can write, and if not, why not,
// in the words the tool and its bindings say it: "--unit: the station unit
// is zero or not a number".
#ifndef RHOFAC_SURVEY_LAYOUT_CHECKS_HPP
#define RHOFAC_SURVEY_LAYOUT_CHECKS_HPP

#include <cstdint>
#include <string>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

// The options a library status is about, and the message.
std::string status_text(Status status);

// Plans the table of layout into shape; empty, or why the layout has no
// table or one of more than max_values values.
std::string layout_problem(const Layout& layout, std::int64_t max_values, TableShape& shape);

// Empty when udf can number the electrodes of lines of this many stations;
// otherwise why not.
std::string udf_problem(std::int64_t stations);

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_LAYOUT_CHECKS_HPP
