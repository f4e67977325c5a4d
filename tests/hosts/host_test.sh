#!/usr/bin/env bash
# Builds and runs one host program against an installed rhofac.
# Usage: host_test.sh KIND PREFIX SOURCE_DIR WORK_DIR EXPECTED_HEX [LIBDIR]
set -euo pipefail
kind=$1 prefix=$2 source=$3 work=$4 expected=$5 libdir=${6:-lib}
mkdir -p "$work"
cd "$work"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
export LD_LIBRARY_PATH="$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
include="$prefix/include/rhofac"

case $kind in
  c)
    # shellcheck disable=SC2046  # pkg-config's words are meant to split
    cc -std=c99 -Wall -Werror -o c_host "$source/c_host.c" $(pkg-config --cflags --libs rhofac)
    ./c_host "$expected"
    ;;
  fortran-legacy)
    gfortran -o legacy_host "$source/fortran_legacy.f90" "$source/expected_values.f90" \
      -L"$prefix/$libdir" -lrhofac
    ./legacy_host "$expected"
    ;;
  fortran-module)
    gfortran -c "$include/rhofac_module.f90"
    gfortran -o module_host "$source/fortran_module.f90" "$source/expected_values.f90" \
      rhofac_module.o -L"$prefix/$libdir" -lrhofac
    ./module_host "$expected"
    # A wrong argument type must be a compile-time error.
    if gfortran -c "$source/fortran_wrong_type.f90" 2>wrong_type.log; then
      echo "a DOUBLE PRECISION argument compiled against the module" >&2
      exit 1
    fi
    grep -q "Type mismatch" wrong_type.log
    ;;
  python)
    # The module finds the library next to its own prefix: no path given.
    # Debian's own interpreter, the one that sees Debian's NumPy and pandas.
    python=python3
    [ -x /usr/bin/python3 ] && python=/usr/bin/python3
    env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$libdir/python3/dist-packages" \
      RHOFAC_TOOL="$prefix/bin/rhofac" \
      "$python" "$source/python_host.py" "$expected"
    ;;
  exports)
    # The shared library exports exactly RHOFAC and rhofac_.
    exports=$(nm -D --defined-only "$prefix/$libdir/librhofac.so" | awk '{print $3}' | sort | tr '\n' ' ')
    echo "exports: $exports"
    [ "$exports" = "RHOFAC rhofac_ " ]
    # The SONAME carries the major version.
    objdump -p "$prefix/$libdir/librhofac.so" | grep -q 'SONAME *librhofac.so.1$'
    ;;
  *)
    echo "unknown host kind $kind" >&2
    exit 2
    ;;
esac
