! A legacy Fortran host: default REAL and INTEGER variables, no interface,
! CALL RHOFAC as old programs make it. Checks the sample table bit for bit
! against the hex file named on the command line.
program legacy_host
  implicit none
  real :: ab, mn, dsta, dline, dunit, table(5, 100)
  integer :: nfirst, nlast, nline, na, ndim1, ndim2, ierr, failures
  external rhofac, count_mismatches

  ab = 2400.0; mn = 40.0; dsta = 40.0; dline = 200.0; dunit = 20.0
  nfirst = -2; nlast = 194; nline = 2; na = -25; ndim1 = 5; ndim2 = 100
  ierr = 0
  call rhofac(ab, mn, nfirst, nlast, dsta, dline, nline, na, dunit, ndim1, ndim2, table, ierr)
  if (ierr /= 0) stop 2

  call count_mismatches(table, failures)
  if (failures /= 0) then
    print '(I0, A)', failures, ' values differ'
    stop 1
  end if
  print '(A)', 'legacy Fortran host: 500 values match'
end program legacy_host
