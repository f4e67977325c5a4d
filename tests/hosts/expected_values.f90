! Compares the sample table (500 default REALs, record after record) with the
! bit patterns of the hex file named as the program's first argument, and
! returns how many differ.
subroutine count_mismatches(table, failures)
  implicit none
  real, intent(in) :: table(500)
  integer, intent(out) :: failures
  character(len=512) :: path
  integer :: i, expected

  call get_command_argument(1, path)
  open (10, file=trim(path), status='old', action='read')
  failures = 0
  do i = 1, 500
    read (10, '(Z8)') expected
    if (transfer(table(i), 0) /= expected) failures = failures + 1
  end do
  close (10)
end subroutine count_mismatches
