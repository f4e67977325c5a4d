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
#define RHOFAC_SURVEY_BAD_FILE 104 /* unreadable, or no header the readings need */
#define RHOFAC_SURVEY_BAD_ROWS                      \
  105 /* rows that cannot be read: the reason lists \
         them, a line each */

/* Checks a layout: 0 with its station count (records - 1, may be 0 or
 * negative) and station-number step, or the layout's status. */
RHOFAC_SURVEY_API int rhofac_survey_check(const rhofac_survey_layout* layout, int64_t* stations,
                                          int32_t* step, char* reason, size_t reason_size);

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

/* Readings given in a unit 10^shift below the volt or ampere (mV: 3, uV:
 * 6) in the base unit, as the tool reads them from a file: each value's
 * shortest decimal text divided by 10^shift in decimal and rounded once
 * (12.5 mV is 0.0125 V exactly, which 12.5 / 1e3 is not). NaN and the
 * infinities are kept; shift 0 copies. out may be values. */
RHOFAC_SURVEY_API void rhofac_survey_scale(size_t count, const double* values, int32_t shift,
                                           double* out);

/* The plan at count stations and lines with K k: the expected voltage dv
 * (NaN where K is zero or not finite), and whether each point is in the
 * useful area and readable (0 or 1). */
RHOFAC_SURVEY_API int rhofac_survey_plan(const rhofac_survey_layout* layout,
                                         const rhofac_survey_placement* placement,
                                         const rhofac_survey_plan_settings* settings, size_t count,
                                         const int64_t* station, const int64_t* line,
                                         const float* k, double* dv, uint8_t* useful,
                                         uint8_t* readable, char* reason, size_t reason_size);

/* K of count readings from where their electrodes stand, in double: a,
 * b, m and n hold an x, y, z triple per reading. Horizontal distances (a
 * flat half-space), or with three_d nonzero distances in three dimensions.
 * K = 2 pi / (1/AM - 1/BM - 1/AN + 1/BN): zero or not finite where
 * electrodes coincide. */
RHOFAC_SURVEY_API void rhofac_survey_k_positions(size_t count, const double* a, const double* b,
                                                 const double* m, const double* n, int32_t three_d,
                                                 double* k);

/* How a readings file is read. Readings by station and line: K of the
 * exact dipole (exact nonzero). Readings placed by their electrodes'
 * positions (columns xa ... zn): A and B where the file gives none
 * (has_a_position, a_position: x, y, z), K of distances in three
 * dimensions (three_d nonzero) rather than horizontal ones, and a limit on
 * |K| to warn of (has_max_k). Both: an
 * empty or NA voltage, current or resistance a bad row (strict) rather
 * than a reading not taken; bad rows left out and named in the warnings
 * (skip_bad_rows) rather than refused; the voltage unit as a power of ten
 * below the volt (0 V, 3 mV, 6 uV) and the current's below the ampere
 * (0 A, 3 mA), or -1 for the header's (V and A where it gives none); and
 * the header names of column_count roles ("voltage", "Vp"): station,
 * line, voltage, current, resistance, chargeability. */
typedef struct rhofac_survey_reading_options {
  int32_t exact;
  int32_t strict;
  int32_t skip_bad_rows;
  int32_t voltage_shift;
  int32_t current_shift;
  size_t column_count;
  const char* const* column_roles;
  const char* const* column_names;
  int32_t has_a_position;
  double a_position[3];
  int32_t has_b_position;
  double b_position[3];
  int32_t three_d;
  int32_t has_max_k;
  double max_k;
} rhofac_survey_reading_options;

/* The readings of a file, read as the rhofac tool reads them. */
typedef struct rhofac_survey_readings rhofac_survey_readings;

/* Reads the readings file at path (a CSV file with a header; "-" is
 * standard input) on a layout (NULL for readings placed by their
 * electrodes' positions, which need none): 0 and *readings, to be freed with
 * rhofac_survey_readings_free, or the layout's status, BAD_FILE, BAD_ROWS
 * or NO_MEMORY with the reason. */
RHOFAC_SURVEY_API int rhofac_survey_read_readings(const char* path,
                                                  const rhofac_survey_layout* layout,
                                                  const rhofac_survey_placement* placement,
                                                  const rhofac_survey_reading_options* options,
                                                  rhofac_survey_readings** readings, char* reason,
                                                  size_t reason_size);
RHOFAC_SURVEY_API void rhofac_survey_readings_free(rhofac_survey_readings* readings);

/* The number of readings read, in the file's order. */
RHOFAC_SURVEY_API size_t rhofac_survey_readings_count(const rhofac_survey_readings* readings);
/* Nonzero when the file gives resistances V / I rather than voltages and
 * currents. */
RHOFAC_SURVEY_API int32_t
rhofac_survey_readings_by_resistance(const rhofac_survey_readings* readings);
/* The readings' values, count of each: station, line, the line of the file
 * each was read from, x, y, easting and northing (written only with an
 * origin; NULL allowed), K, the voltage in V (or the resistance in ohms),
 * the current in A (NaN with resistances), rho_a. A reading not taken has
 * NaN for its missing cells and rho_a; rho_a is NaN where K gives none. */
RHOFAC_SURVEY_API void rhofac_survey_readings_values(const rhofac_survey_readings* readings,
                                                     int64_t* station, int64_t* line,
                                                     int64_t* file_line, double* x, double* y,
                                                     double* easting, double* northing, float* k,
                                                     double* voltage, double* current,
                                                     double* rho_a);

/* Nonzero when the readings are placed by their electrodes' positions;
 * then *has_file_k and *has_file_rhoa say whether the file gives its own K
 * and rho_a, rhofac_survey_readings_values gives x and y (the middle of
 * MN), easting and northing (the middle of the file's global M and N;
 * with an origin only where those are not all zero), the line of the file,
 * the reading and rho_a, and leaves station, line and k alone. */
RHOFAC_SURVEY_API int32_t rhofac_survey_readings_placed(const rhofac_survey_readings* readings,
                                                        int32_t* has_file_k,
                                                        int32_t* has_file_rhoa);
/* Nonzero when rhofac_survey_readings_values writes eastings and
 * northings: an origin given, or for readings placed by positions, global
 * positions in the file that are not all zero. */
RHOFAC_SURVEY_API int32_t rhofac_survey_readings_grounded(const rhofac_survey_readings* readings);
/* For readings placed by positions, count of each (positions: 12 a
 * reading, x, y, z of A, B, M and N): K in double (NaN where none), and the
 * file's K and rho_a (NaN where it gives none); NULL arrays are skipped. */
RHOFAC_SURVEY_API void rhofac_survey_readings_positions(const rhofac_survey_readings* readings,
                                                        double* positions, double* k,
                                                        double* file_k, double* file_rhoa);
/* For readings (by station or placed by positions) whose file has three
 * or more IP windows with their widths: 1, and count of each: the windows' width-weighted
 * mean chargeability (mV/V), the exponent b and the rms (in log10 m) of a
 * power law fitted to the decay, and the decay's flag (0 none, else a code
 * rhofac_survey_decay_flag_name names); NULL arrays are skipped. 0, and
 * nothing written, for other readings. */
RHOFAC_SURVEY_API int32_t rhofac_survey_readings_decay(const rhofac_survey_readings* readings,
                                                       double* m_windows, double* b, double* rms,
                                                       int32_t* flags);
/* For readings whose file has a chargeability in mV/V: 1, and count
 * values, each reading's chargeability in mV/V (NaN where its cell is
 * none); the tool's m_normalised is it over rho_a, its metal_factor 1000
 * times that. 0, and nothing written, for other readings. */
RHOFAC_SURVEY_API int32_t
rhofac_survey_readings_chargeability(const rhofac_survey_readings* readings, double* m);
/* The name the decay_flag column writes for a flag code: "" for none, or
 * "few_windows", "jump", "poor_fit", "m_differs"; "" for any other code. */
RHOFAC_SURVEY_API const char* rhofac_survey_decay_flag_name(int32_t flag);

/* The columns passed through from the file, under their names in the
 * tool's output (UTF-8), with what each is: 0 another column,
 * 1 the chargeability, 2 an IP window and 3 its length (*window its
 * number). A column, or warning, beyond the count gives NULL. */
RHOFAC_SURVEY_API size_t
rhofac_survey_readings_passed_count(const rhofac_survey_readings* readings);
RHOFAC_SURVEY_API const char* rhofac_survey_readings_passed_name(
    const rhofac_survey_readings* readings, size_t column, int32_t* role, int32_t* window);
/* A passed column's cells, UTF-8 text as written, one after another:
 * cell i is bytes [ends[i], ends[i + 1]) of the text returned. */
RHOFAC_SURVEY_API const char* rhofac_survey_readings_passed_cells(
    const rhofac_survey_readings* readings, size_t column, const uint64_t** ends);

/* A passed column's cells as numbers, as the tool reads numbers (a decimal
 * comma where commas do not part the columns), NaN where a cell is none;
 * returns how many cells are text (neither a number nor empty, NA, ...),
 * or -1 for a column beyond the count. */
RHOFAC_SURVEY_API int64_t rhofac_survey_readings_passed_numbers(
    const rhofac_survey_readings* readings, size_t column, double* values);

/* The warnings the tool says for these readings, one line each. */
RHOFAC_SURVEY_API size_t
rhofac_survey_readings_warning_count(const rhofac_survey_readings* readings);
RHOFAC_SURVEY_API const char* rhofac_survey_readings_warning(const rhofac_survey_readings* readings,
                                                             size_t index);

/* The readings of a block of several setups, read as "rhofac apparent
 * --survey" reads them: a table of named columns, those of the tool's csv
 * rows in their order (setup, station, line, x, y, [easting, northing], k,
 * voltage and current or resistance, rhoa, [rhoa_levelled, level_factor,
 * chargeability_levelled, level_offset], then the files' other columns). */
typedef struct rhofac_survey_block rhofac_survey_block;

/* Reads the survey file at path and every setup's readings, and with
 * readings not NULL that file of rows with a setup column too: 0 and
 * *block, to be freed with rhofac_survey_block_free, or BAD_FILE,
 * BAD_ROWS or NO_MEMORY with the reason. level nonzero: the setups
 * levelled, against reference (a setup's id; NULL: the survey file's
 * choice, else the setup of most readings). */
RHOFAC_SURVEY_API int rhofac_survey_read_block(const char* path, const char* readings,
                                               int32_t level, const char* reference,
                                               rhofac_survey_block** block, char* reason,
                                               size_t reason_size);
RHOFAC_SURVEY_API void rhofac_survey_block_free(rhofac_survey_block* block);
/* The number of rows and of columns. */
RHOFAC_SURVEY_API size_t rhofac_survey_block_rows(const rhofac_survey_block* block);
RHOFAC_SURVEY_API size_t rhofac_survey_block_columns(const rhofac_survey_block* block);
/* A column's name (UTF-8) and whether it holds numbers (1) or text (0);
 * NULL beyond the count. */
RHOFAC_SURVEY_API const char* rhofac_survey_block_column(const rhofac_survey_block* block,
                                                         size_t column, int32_t* numeric);
/* A numeric column's values, a row each (NaN where a row has none). */
RHOFAC_SURVEY_API void rhofac_survey_block_numbers(const rhofac_survey_block* block, size_t column,
                                                   double* values);
/* A text column's cells, UTF-8 as written: cell i is bytes [ends[i],
 * ends[i + 1]) of the text returned; NULL for a numeric column. */
RHOFAC_SURVEY_API const char* rhofac_survey_block_texts(const rhofac_survey_block* block,
                                                        size_t column, const uint64_t** ends);
/* The tool's words on the block: each setup's levels and each overlap's
 * agreement with level, a line each. */
RHOFAC_SURVEY_API size_t rhofac_survey_block_note_count(const rhofac_survey_block* block);
RHOFAC_SURVEY_API const char* rhofac_survey_block_note(const rhofac_survey_block* block,
                                                       size_t index);

#ifdef __cplusplus
}
#endif

#endif /* RHOFAC_SURVEY_H */
