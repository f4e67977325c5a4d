/*
 * rhofac.h - array coefficients of a gradient electrode array.
 *
 * One routine, RHOFAC, fills a caller's array with the coefficient table of a
 * survey layout: current electrodes A (position 0) and B (position AB) on
 * line 0, a potential dipole MN centred on every station, and NLINE further
 * lines parallel to AB at distances DLINE, 2*DLINE, ...  Every value is an
 * IEEE 754 single-precision number, identical bit for bit on every platform
 * and build, whatever the caller's floating-point settings.
 *
 * Compiles as C99 and as C++.
 */
#ifndef RHOFAC_RHOFAC_H
#define RHOFAC_RHOFAC_H

#include <stdint.h>

/* RHOFAC_CALL is the routine's calling convention: __stdcall in the 32-bit
 * Windows DLL (the callee pops its 52 bytes of arguments), the platform's
 * default everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define RHOFAC_CALL __stdcall
#else
#define RHOFAC_CALL
#endif

/* RHOFAC_API marks the library's exported symbols; everything else in the
 * library is hidden. On Windows the DLL's module-definition file names the
 * one export (_RHOFAC@52 in the 32-bit DLL, RHOFAC in the 64-bit one). */
#if defined(_WIN32)
#define RHOFAC_API
#elif defined(__GNUC__)
#define RHOFAC_API __attribute__((visibility("default")))
#else
#define RHOFAC_API
#endif

/* C++ callers see that the routine throws nothing. */
#ifdef __cplusplus
#define RHOFAC_NOEXCEPT noexcept
#else
#define RHOFAC_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * RHOFAC - coefficient table of a gradient array layout.
 *
 * Every argument is the address of its value (the convention of a Fortran
 * CALL). Inputs are only read; TABLE is written; IERR is written only on
 * rejection.
 *
 *   AB      distance from A to B. A stands at position 0, B at position AB.
 *   MN      length of the potential dipole, centred on each station.
 *   NFIRST  number of the first station.
 *   NLAST   number of the last station; stations run NFIRST, NFIRST+ISTEP,
 *           ... up to the last one that does not pass NLAST.
 *   DSTA    distance between neighbouring stations. The station-number step
 *           is ISTEP = DSTA/DUNIT (quotient in double precision, truncated
 *           toward zero: DSTA 50, DUNIT 20 gives 2). A negative step walks
 *           the station numbers downward.
 *   DLINE   distance between neighbouring parallel lines.
 *   NLINE   number of parallel lines; lines 0 to NLINE are computed.
 *   NA      station number at which A stands. A station s lies at position
 *           (s - NA) * DUNIT.
 *   DUNIT   length of one unit of station number.
 *   NDIM1, NDIM2
 *           extents of the caller's array: TABLE holds NDIM1*NDIM2 floats
 *           (none if either extent is zero or negative). The routine never
 *           writes beyond that.
 *   TABLE   receives NSTA+1 records of NLINE+3 floats, record after record,
 *           where NSTA = (NLAST-NFIRST)/ISTEP + 1 (integer division):
 *             record 0:  0, 0, then k*DLINE for k = 0..NLINE;
 *             record r:  station number s, its position (s-NA)*DUNIT, then
 *                        the coefficient K of station s on lines 0..NLINE.
 *           Line 0 uses the exact four-electrode factor, the parallel lines
 *           the point-dipole form. Infinite or NaN coefficients (a zero
 *           denominator, an electrode on a station) are stored as they come.
 *           NSTA = 0 gives the header record only; NSTA < 0 writes nothing.
 *           NLINE = -1 gives records of two fields (no coefficient), NLINE =
 *           -2 records of one field, NLINE <= -3 writes nothing.
 *   IERR    set to 1 when the layout is rejected; never set to anything else
 *           and never cleared, so preset it (normally to 0) before the call.
 *
 * The layout is rejected (IERR = 1, TABLE untouched) when
 *   - DUNIT is zero (either sign) or NaN, or else MN is zero or NaN;
 *   - ISTEP is 0 (|DSTA| < |DUNIT|, DSTA zero or NaN, DUNIT infinite) or
 *     |DSTA/DUNIT| >= 2^31;
 *   - NLAST - NFIRST or NLAST - NFIRST + ISTEP lies outside int32;
 *   - the table does not fit NDIM1*NDIM2 elements;
 *   - an argument address is null (IERR itself null: nothing is written).
 * There is no other limit on the number of stations or lines.
 *
 * One condition ends the process instead of returning: a layout that passes
 * every check above but has AB infinite or NaN, or DLINE NaN, with at least
 * one station and one parallel line (a NaN under a square root). The routine
 * then writes CR LF, "run-time error M6201: MATH", CR LF, "- sqrt: DOMAIN
 * error", CR LF to standard error, before writing anything to TABLE, and
 * exits with status 1 (exit handlers run).
 *
 * The routine is thread-safe (each call owns its working data), allocates
 * nothing and leaves the caller's floating-point environment as it was.
 *
 * Example (the library's sample layout):
 *   AB 2400, MN 40, NFIRST -2, NLAST 194, DSTA 40, DLINE 200, NLINE 2,
 *   NA -25, DUNIT 20 gives ISTEP 2, NSTA 99: 100 records of 5 floats.
 *   Record 1 is -2, 460, 31412.28125, 40210.06640625, 68885.1953125.
 */
RHOFAC_API void RHOFAC_CALL RHOFAC(const float *AB, const float *MN, const int32_t *NFIRST,
                                   const int32_t *NLAST, const float *DSTA, const float *DLINE,
                                   const int32_t *NLINE, const int32_t *NA, const float *DUNIT,
                                   const int32_t *NDIM1, const int32_t *NDIM2, float *TABLE,
                                   int32_t *IERR) RHOFAC_NOEXCEPT;

#if !defined(_WIN32)
/* The same routine under the name gfortran gives CALL RHOFAC(...). */
RHOFAC_API void rhofac_(const float *AB, const float *MN, const int32_t *NFIRST,
                        const int32_t *NLAST, const float *DSTA, const float *DLINE,
                        const int32_t *NLINE, const int32_t *NA, const float *DUNIT,
                        const int32_t *NDIM1, const int32_t *NDIM2, float *TABLE,
                        int32_t *IERR) RHOFAC_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif /* RHOFAC_RHOFAC_H */
