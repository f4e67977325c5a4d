! Must not compile: a DOUBLE PRECISION length where the interface wants a
! single-precision one.
program wrong_type
  use rhofac_module
  implicit none
  real(c_float) :: table(5, 100)
  integer(c_int32_t) :: ierr = 0
  call rhofac(2400.0d0, 40.0_c_float, -2_c_int32_t, 194_c_int32_t, 40.0_c_float, &
              200.0_c_float, 2_c_int32_t, -25_c_int32_t, 20.0_c_float, 5_c_int32_t, &
              100_c_int32_t, table, ierr)
end program wrong_type
