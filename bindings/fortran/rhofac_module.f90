! rhofac_module.f90 - explicit interface to the RHOFAC routine.
!
! Compile this file with your program and USE rhofac_module: every argument
! is then checked by the compiler, so a DOUBLE PRECISION length or an
! INTEGER*8 count is a compile-time error instead of a wrong table.
!
!   use rhofac_module
!   real(c_float) :: table(5, 100)
!   integer(c_int32_t) :: ierr = 0
!   call rhofac(2400.0, 40.0, -2, 194, 40.0, 200.0, 2, -25, 20.0, 5, 100, table, ierr)
!
! table(f, r) is field f of record r-1: each record is one column. The
! arguments are those of rhofac.h, in the same order and units; IERR is set
! to 1 on rejection and otherwise left as it was.
module rhofac_module
  use, intrinsic :: iso_c_binding, only: c_float, c_int32_t
  implicit none
  private
  public :: rhofac, c_float, c_int32_t

  interface
    subroutine rhofac(ab, mn, nfirst, nlast, dsta, dline, nline, na, dunit, &
                      ndim1, ndim2, table, ierr) bind(C, name="RHOFAC")
      import :: c_float, c_int32_t
      real(c_float), intent(in) :: ab, mn
      integer(c_int32_t), intent(in) :: nfirst, nlast
      real(c_float), intent(in) :: dsta, dline
      integer(c_int32_t), intent(in) :: nline, na
      real(c_float), intent(in) :: dunit
      integer(c_int32_t), intent(in) :: ndim1, ndim2
      ! inout: a rejected call leaves the array as it was.
      real(c_float), intent(inout) :: table(*)
      integer(c_int32_t), intent(inout) :: ierr
    end subroutine rhofac
  end interface
end module rhofac_module
