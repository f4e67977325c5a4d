/* The sample driver's layout, the one every example, golden file and host
 * test uses: A at station -25 and B 2400 further on, a 40-long potential
 * dipole on stations -2 to 194 every 40 (20 per station unit), and lines 0,
 * 1 and 2 at 200 apart; its table has 100 records of 5 values. Written
 * once, here, for C and C++ alike (rhofac::sample_layout() in C++). */
#ifndef RHOFAC_SAMPLE_LAYOUT_H
#define RHOFAC_SAMPLE_LAYOUT_H

#define RHOFAC_SAMPLE_AB 2400.0f
#define RHOFAC_SAMPLE_MN 40.0f
#define RHOFAC_SAMPLE_NFIRST (-2)
#define RHOFAC_SAMPLE_NLAST 194
#define RHOFAC_SAMPLE_DSTA 40.0f
#define RHOFAC_SAMPLE_DLINE 200.0f
#define RHOFAC_SAMPLE_NLINE 2
#define RHOFAC_SAMPLE_NA (-25)
#define RHOFAC_SAMPLE_DUNIT 20.0f
/* The legacy array the sample driver passes: 500 records of 5 values. */
#define RHOFAC_SAMPLE_NDIM1 500
#define RHOFAC_SAMPLE_NDIM2 5

#endif /* RHOFAC_SAMPLE_LAYOUT_H */
