// The C face of the survey library: plain structs in, the survey's own
// classes inside, no exception out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "rhofac/rhofac.hpp"
#include "rhofac/survey.h"
#include "survey/k_lookup.hpp"
#include "survey/placement.hpp"
#include "survey/plan.hpp"
#include "survey/readings.hpp"

namespace {

using namespace rhofac;
using namespace rhofac::tools;

// Copies field by field and checks nothing: survey_of hands the result to plan_table, which
// accepts or refuses it.
Layout layout_of(const rhofac_survey_layout& c) {
  Layout layout;
  layout.ab = c.ab;
  layout.mn = c.mn;
  layout.first = c.first;
  layout.last = c.last;
  layout.station_spacing = c.station_spacing;
  layout.line_spacing = c.line_spacing;
  layout.lines = c.lines;
  layout.a_station = c.a_station;
  layout.unit = c.unit;
  return layout;
}

// Hands back the status it was given, so a caller can set the text and leave in one return
// statement. A null reason or a size of 0 drops the text and still returns the status. A longer
// text is cut: with a size of 8, "out of memory" leaves "out of " and the terminating zero.
int refuse(int status, const std::string& text, char* reason, std::size_t size) {
  if (reason != nullptr && size > 0) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
  }
  return status;
}

// The layout's shape and its grid on the ground; a status when either
// cannot be had.
struct Survey {
  Layout layout;
  TableShape shape;
  // Empty until survey_of has an accepted layout. A body run by with_survey can dereference it
  // without a test, because it runs only after survey_of returned 0.
  std::optional<Grid> grid;
};

// The layout pointer is read at once and must not be null, while a null placement leaves the
// default Placement. The layout is judged before the side, so when both are wrong the caller hears
// of the layout.
int survey_of(const rhofac_survey_layout* c, const rhofac_survey_placement* p, Survey& survey,
              char* reason, std::size_t size) {
  survey.layout = layout_of(*c);
  const Status status = plan_table(survey.layout, survey.shape);
  if (status != Status::ok) return refuse(static_cast<int>(status), status_message(status), reason, size);
  Placement placement;
  if (p != nullptr) {
    // The range is tested on the plain integer, before the cast below, so no other number becomes
    // a Side.
    if (p->side < 0 || p->side > 2) {
      return refuse(RHOFAC_SURVEY_BAD_SIDE, "the side is not left (0), right (1) or both (2)",
                    reason, size);
    }
    placement.side = static_cast<Side>(p->side);
    placement.has_origin = p->has_origin != 0;
    placement.easting0 = p->easting;
    placement.northing0 = p->northing;
    placement.azimuth = p->azimuth;
    // NaN in the C struct marks a typed value that was not given.
    auto typed = [](double value) {
      return std::isnan(value) ? std::nullopt : std::optional<double>(value);
    };
    placement.typed = {typed(p->ab_typed), typed(p->mn_typed), typed(p->line_spacing_typed),
                       typed(p->unit_typed)};
  }
  survey.grid.emplace(survey.layout, survey.shape, placement);
  return 0;
}

// An exception must not cross into a C caller. Both handlers return the same status, so only the
// text tells a failed allocation from another failure.
template <typename Body>
int guarded(char* reason, std::size_t size, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return refuse(RHOFAC_SURVEY_NO_MEMORY, "out of memory", reason, size);
  } catch (...) {
    return refuse(RHOFAC_SURVEY_NO_MEMORY, "an unexpected failure", reason, size);
  }
}

// Runs body(survey) on the layout and placement, guarded; the layout's
// status where it has no grid.
template <typename Body>
int with_survey(const rhofac_survey_layout* layout, const rhofac_survey_placement* placement,
                char* reason, std::size_t size, Body body) noexcept {
  // The Survey lives for this one call: the layout is planned and the grid built anew each time,
  // and nothing is kept between calls.
  return guarded(reason, size, [&] {
    Survey survey;
    if (const int status = survey_of(layout, placement, survey, reason, size); status != 0) {
      return status;
    }
    return body(survey);
  });
}

}  // namespace

extern "C" {

// No placement is passed, so only the layout is judged. stations and step are written only on
// success and must not be null.
int rhofac_survey_check(const rhofac_survey_layout* layout, int64_t* stations, int32_t* step,
                        char* reason, size_t reason_size) {
  return with_survey(layout, nullptr, reason, reason_size, [&](Survey& survey) {
    *stations = survey.shape.stations;
    *step = survey.shape.step;
    return 0;
  });
}

int rhofac_survey_positions(const rhofac_survey_layout* layout,
                            const rhofac_survey_placement* placement, size_t count,
                            const int64_t* station, const int64_t* line, double* x, double* y,
                            double* easting, double* northing, char* reason, size_t reason_size) {
  return with_survey(layout, placement, reason, reason_size, [&](Survey& survey) {
    for (std::size_t i = 0; i < count; ++i) {
      const Position at = survey.grid->position(station[i], line[i]);
      x[i] = at.x;
      y[i] = at.y;
      // Ground coordinates need an origin and both arrays. Otherwise easting and northing are left
      // as the caller had them, while x and y are still filled.
      if (survey.grid->has_origin() && easting != nullptr && northing != nullptr) {
        easting[i] = at.ground.easting;
        northing[i] = at.ground.northing;
      }
    }
    return 0;
  });
}

// Stops at the first bad reading and puts its index, from 0, in *bad: with index 3 refused, k[0]
// to k[2] are set and the rest untouched. A refused layout or placement leaves *bad unwritten, so
// the status must be looked at first.
int rhofac_survey_k(const rhofac_survey_layout* layout, const rhofac_survey_placement* placement,
                    int32_t exact, size_t count, const int64_t* station, const int64_t* line,
                    float* k, size_t* bad, char* reason, size_t reason_size) {
  return with_survey(layout, placement, reason, reason_size, [&](Survey& survey) {
    const Grid& grid = *survey.grid;
    KLookup lookup(survey.layout, survey.shape, exact != 0);
    for (std::size_t i = 0; i < count; ++i) {
      std::string problem;
      const std::int64_t record =
          reading_record(grid, survey.layout, survey.shape, station[i], problem);
      if (record < 0) {
        *bad = i;
        return refuse(RHOFAC_SURVEY_BAD_STATION, problem, reason, reason_size);
      }
      problem = reading_line_problem(grid, survey.layout, line[i]);
      if (!problem.empty()) {
        *bad = i;
        return refuse(RHOFAC_SURVEY_BAD_LINE, problem, reason, reason_size);
      }
      k[i] = lookup.k(record, line[i]);
    }
    return 0;
  });
}

// Needs no layout and returns no status: a K that gives no resistivity shows as NaN in its own
// place and the rest go on. With a null current, voltage is taken to hold resistances, V/I already
// divided.
void rhofac_survey_rho_a(size_t count, const float* k, const double* voltage,
                         const double* current, double* rho_a) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!gives_rho_a(k[i])) {
      rho_a[i] = std::numeric_limits<double>::quiet_NaN();
    } else if (current == nullptr) {
      rho_a[i] = rhofac::tools::rho_a_of_resistance(k[i], voltage[i]);
    } else {
      rho_a[i] = rhofac::tools::rho_a(k[i], voltage[i], current[i]);
    }
  }
}

int rhofac_survey_plan(const rhofac_survey_layout* layout,
                       const rhofac_survey_placement* placement,
                       const rhofac_survey_plan_settings* settings, size_t count,
                       const int64_t* station, const int64_t* line, const float* k, double* dv,
                       uint8_t* useful, uint8_t* readable, char* reason, size_t reason_size) {
  return with_survey(layout, placement, reason, reason_size, [&](Survey& survey) {
    PlanSettings plan;
    plan.current = settings->current;
    plan.rho = settings->rho;
    plan.min_voltage = settings->min_voltage;
    plan.useful_length = settings->useful_length;
    // Without the flag the width keeps the default of PlanSettings.
    if (settings->has_useful_width != 0) plan.useful_width = settings->useful_width;
    PlanFigures figures(*survey.grid, plan);
    for (std::size_t i = 0; i < count; ++i) {
      const Position at = survey.grid->position(station[i], line[i]);
      const PlanPoint point = figures.observe(station[i], line[i], at.x, at.y, k[i]);
      // NaN stands for a point with no dv, so that the array keeps one entry a point.
      dv[i] = point.expected.has_dv ? point.expected.dv
                                    : std::numeric_limits<double>::quiet_NaN();
      useful[i] = point.useful ? 1 : 0;
      readable[i] = point.expected.readable ? 1 : 0;
    }
    return 0;
  });
}

}  // extern "C"
