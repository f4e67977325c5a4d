// What the survey commands share: each setup's table, the survey's one
// frame (the first setup's layout widened to every setup's stations and
// lines), on which the whole block is mapped, and the crew's names there.
#ifndef RHOFAC_COMMANDS_SURVEY_FRAME_HPP
#define RHOFAC_COMMANDS_SURVEY_FRAME_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "figures/svg_map.hpp"
#include "survey/block_rows.hpp"
#include "survey/k_lookup.hpp"
#include "survey/placement.hpp"
#include "survey/setups_file.hpp"

namespace rhofac::tools {

class SurveyFrame {
 public:
  // Every setup's table and the survey's frame (labelled as shown says:
  // its coordinate reference system and length unit); 0, or says why not
  // and returns exit_usage.
  int lay_out(const SurveySetups& survey, std::int64_t max_values, bool exact_dipole,
              const Placement& shown);
  const SurveySetups& survey() const { return *survey_; }
  std::vector<SetupTable>& setups() { return setups_; }
  const std::vector<SetupTable>& setups() const { return setups_; }
  const SetupFrame& frame() const { return frame_; }
  const Grid& grid() const { return *grid_; }
  // The frame's station record and line of a grid point; none off it.
  std::optional<std::pair<std::int64_t, std::int64_t>> cell(std::int64_t x, std::int64_t y) const;
  // The crew's names of the frame's stations and lines, for labels.
  GridNames names() const;
  // Every setup's A and B in the frame (x along the first setup's A->B
  // from its A, y to the left).
  std::vector<SetupMark> marks() const;
  // "S1, S2 and S3".
  std::string ids() const { return setup_ids(*survey_); }

 private:
  const SurveySetups* survey_ = nullptr;
  std::vector<SetupTable> setups_;
  SetupFrame frame_;
  TableShape shape_{};
  std::unique_ptr<Grid> grid_;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_SURVEY_FRAME_HPP
