! A Fortran host through the explicit interface of rhofac_module.
program module_host
  use rhofac_module
  implicit none
  real(c_float) :: table(5, 100)
  integer(c_int32_t) :: ierr
  integer :: failures
  external count_mismatches

  ierr = 0
  call rhofac(2400.0_c_float, 40.0_c_float, -2_c_int32_t, 194_c_int32_t, 40.0_c_float, &
              200.0_c_float, 2_c_int32_t, -25_c_int32_t, 20.0_c_float, 5_c_int32_t, &
              100_c_int32_t, table, ierr)
  if (ierr /= 0) stop 2

  call count_mismatches(table, failures)
  if (failures /= 0) then
    print '(I0, A)', failures, ' values differ'
    stop 1
  end if

  ! A rejected layout: IERR becomes 1.
  call rhofac(2400.0_c_float, 40.0_c_float, -2_c_int32_t, 194_c_int32_t, 40.0_c_float, &
              200.0_c_float, 2_c_int32_t, -25_c_int32_t, 0.0_c_float, 5_c_int32_t, &
              100_c_int32_t, table, ierr)
  if (ierr /= 1) stop 3
  print '(A)', 'module Fortran host: 500 values match'
end program module_host
