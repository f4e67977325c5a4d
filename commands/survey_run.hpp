// The commands over a survey file's setups: every setup planned, or every
// setup's readings computed, merged into the survey's one frame and, with
// --level, levelled.
#ifndef RHOFAC_COMMANDS_SURVEY_RUN_HPP
#define RHOFAC_COMMANDS_SURVEY_RUN_HPP

#include "commands/options.hpp"
#include "survey/setups_file.hpp"

namespace rhofac::tools {

int run_survey_plan(const TableRequest& request, const SurveySetups& survey);
int run_survey_apparent(const ApparentRequest& request, const SurveySetups& survey);

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_SURVEY_RUN_HPP
