/* librhofac_survey: the survey arithmetic of the rhofac tool for other
 * hosts (the Python module among them): layout checks, where the stations
 * stand on the ground, K of field readings, apparent resistivity and the
 * survey plan. Every number is the tool's, bit for bit; every message is
 * the tool's own reason, without the tool's option names.
 *
 * Arrays are the caller's; a function writes count elements of each output
 * array and nothing else. Functions that can refuse return 0 or a nonzero
 * status and then write the reason, NUL-terminated and cut to fit, into
 * reason[0 .. reason_size) (nothing when reason is NULL or reason_size 0).
 * Calls are independent and may run on any thread at the same time. */
#ifndef RHOFAC_SURVEY_H
#define RHOFAC_SURVEY_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(RHOFAC_SURVEY_BUILDING)
#define RHOFAC_SURVEY_API __declspec(dllexport)
#else
#define RHOFAC_SURVEY_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define RHOFAC_SURVEY_API __attribute__((visibility("default")))
#else
#define RHOFAC_SURVEY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A layout, as the routine RHOFAC takes it. */
typedef struct rhofac_survey_layout {
  float ab;
  float mn;
  int32_t first;
  int32_t last;
  float station_spacing;
  float line_spacing;
  int32_t lines;
  int32_t a_station;
  float unit;
} rhofac_survey_layout;

/* Where the lines lie (0 left of A->B, 1 right, 2 both sides) and, with
 * has_origin, the easting and northing of A and the azimuth of A->B in
 * degrees clockwise from grid north. The *_typed lengths are the layout's
 * lengths as the user gave them, before their rounding to float: positions
 * are worked out from those decimals (NaN: the float's own shortest
 * decimal stands for it). */
typedef struct rhofac_survey_placement {
  int32_t side;
  int32_t has_origin;
  double easting;
  double northing;
  double azimuth;
  double ab_typed;
  double mn_typed;
  double line_spacing_typed;
  double unit_typed;
} rhofac_survey_placement;

/* The plan's half-space and receiver: current in A, rho in ohm-m,
 * min_voltage in V; the useful area is the middle useful_length of AB and,
 * with has_useful_width, within useful_width of line 0. */
typedef struct rhofac_survey_plan_settings {
  double current;
  double rho;
  double min_voltage;
  double useful_length;
  int32_t has_useful_width;
  double useful_width;
} rhofac_survey_plan_settings;

/* Statuses beyond the layout's own (which are those of the C++ API's
 * Status: 1 zero unit, 2 zero dipole, 3 zero step, 4 step overflow,
 * 5 range overflow, 7 a layout on which RHOFAC would end the process). */
#define RHOFAC_SURVEY_BAD_SIDE 100
#define RHOFAC_SURVEY_BAD_STATION 101
#define RHOFAC_SURVEY_BAD_LINE 102
#define RHOFAC_SURVEY_NO_MEMORY 103

/* Checks a layout: 0 with its station count (records - 1, may be 0 or
 * negative) and station-number step, or the layout's status. */
RHOFAC_SURVEY_API int rhofac_survey_check(const rhofac_survey_layout* layout,
                                          int64_t* stations, int32_t* step, char* reason,
                                          size_t reason_size);

/* x, y and, with an origin, easting and northing (which may be NULL
 * otherwise) of count stations and lines. */
RHOFAC_SURVEY_API int rhofac_survey_positions(const rhofac_survey_layout* layout,
                                              const rhofac_survey_placement* placement,
                                              size_t count, const int64_t* station,
                                              const int64_t* line, double* x, double* y,
                                              double* easting, double* northing, char* reason,
                                              size_t reason_size);

/* K of count readings at stations and lines (point dipole, or exact dipole
 * when exact is nonzero). A station or line the layout does not have is
 * refused, its index in *bad. */
RHOFAC_SURVEY_API int rhofac_survey_k(const rhofac_survey_layout* layout,
                                      const rhofac_survey_placement* placement, int32_t exact,
                                      size_t count, const int64_t* station, const int64_t* line,
                                      float* k, size_t* bad, char* reason, size_t reason_size);

/* rho_a = K * V / I in double (current NULL: voltage holds the resistance
 * V / I and rho_a = K * R); NaN where K is zero or not finite. */
RHOFAC_SURVEY_API void rhofac_survey_rho_a(size_t count, const float* k, const double* voltage,
                                           const double* current, double* rho_a);

/* The plan at count stations and lines with K k: the expected voltage dv
 * (NaN where K is zero or not finite), and whether each point is in the
 * useful area and readable (0 or 1). */
RHOFAC_SURVEY_API int rhofac_survey_plan(const rhofac_survey_layout* layout,
                                         const rhofac_survey_placement* placement,
                                         const rhofac_survey_plan_settings* settings,
                                         size_t count, const int64_t* station,
                                         const int64_t* line, const float* k, double* dv,
                                         uint8_t* useful, uint8_t* readable, char* reason,
                                         size_t reason_size);

#ifdef __cplusplus
}
#endif

#endif /* RHOFAC_SURVEY_H */
