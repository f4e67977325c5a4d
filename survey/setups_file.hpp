// The setups of a survey file: the crew's grid ([grid]) and each setup
// ([[setup]]), read from the file's text as a whole and checked against
// each other, for the tool and the bindings that plan and compute every
// setup of a block at once.
#ifndef RHOFAC_SURVEY_SETUPS_FILE_HPP
#define RHOFAC_SURVEY_SETUPS_FILE_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "survey/setups.hpp"

namespace rhofac::tools {

struct SurveySetups {
  std::string path;  // the survey file
  CrewGrid grid;
  std::vector<SetupFrame> setups;
  // Where each setup's table starts in the file, for messages.
  std::vector<std::int64_t> lines;
  bool any() const { return !setups.empty(); }
};

// The grid and setups of the survey file at path, whose text is text
// (none when it has no [[setup]]); empty, or what is wrong, with the
// file's line and column.
std::string read_setups(std::string_view text, const std::string& path, SurveySetups& out);

// A file a survey file names, as seen from the folder the survey file is
// in (standard input, "-", and a full path as they are).
std::string beside_survey_file(const std::string& survey, const std::string& name);

// The setup of an id; none for one the survey has not.
std::optional<std::size_t> find_setup(const SurveySetups& survey, std::string_view id);
// "S1, S2 and S3".
std::string setup_ids(const SurveySetups& survey);

// The template's commented [grid] and [[setup]] tables.
std::string setups_template();

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_SETUPS_FILE_HPP
