! A legacy Fortran host: default REAL and INTEGER variables, no interface,
! CALL RHOFAC as old programs make it. Checks the sample table bit for bit
! against the hex file named on the command line.
program legacy_host
  implicit none
  real :: ab, mn, dsta, dline, dunit, table(5, 100)
  integer :: nfirst, nlast, nline, na, ndim1, ndim2, ierr, i, expected, failures
  character(len=512) :: path
  external rhofac

  ab = 2400.0; mn = 40.0; dsta = 40.0; dline = 200.0; dunit = 20.0
  nfirst = -2; nlast = 194; nline = 2; na = -25; ndim1 = 5; ndim2 = 100
  ierr = 0
  call rhofac(ab, mn, nfirst, nlast, dsta, dline, nline, na, dunit, ndim1, ndim2, table, ierr)
  if (ierr /= 0) stop 2

  call get_command_argument(1, path)
  open (10, file=trim(path), status='old', action='read')
  failures = 0
  do i = 0, 499
    read (10, '(Z8)') expected
    if (transfer(table(mod(i, 5) + 1, i / 5 + 1), 0) /= expected) failures = failures + 1
  end do
  close (10)
  if (failures /= 0) then
    print '(I0, A)', failures, ' values differ'
    stop 1
  end if
  print '(A)', 'legacy Fortran host: 500 values match'
end program legacy_host
