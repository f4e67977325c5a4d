# Compiler flags for code whose results must be identical bit for bit on every
# build. They come after whatever the user put in CMAKE_CXX_FLAGS, so they win:
#   -ffp-contract=off       a fused multiply-add rounds once where the table
#                           is specified with two roundings, and changes bits;
#   -fno-fast-math          undoes a user's -ffast-math (reassociation,
#                           reciprocal approximations, finite-math);
#   -fno-math-errno         sqrt has no errno to set, so it becomes one
#                           correctly rounded instruction and vectorises;
#   -msse2 -mfpmath=sse     on 32-bit x86 only: x87 extended precision
#                           would round twice (x86-64 always uses SSE);
#   -fno-tree-slp-vectorize GCC only: GCC 12's basic-block vectoriser turns
#                           a double -> float -> double round trip in
#                           straight-line code into nothing (seen on two
#                           stations' line-0 formula written out one after
#                           the other), which changes bits. Loops are still
#                           vectorised, and correctly.
# Tests and benchmarks that evaluate the inline formulas themselves use
# rhofac_fp_flags too, or a user's -march=native would fuse there.
# Warnings: -Wfloat-conversion makes every unmarked narrowing to float an
# error-worthy warning, so each rounding point is an explicit to_real32().
function(rhofac_fp_flags target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -fno-fast-math -ffp-contract=off -fno-math-errno)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fno-tree-slp-vectorize)
    endif()
    # A user's -ffast-math on the link line adds start-up code that makes
    # the whole process flush subnormals to zero; the project's programs
    # keep the IEEE arithmetic their code was compiled for.
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE" OR kind STREQUAL "SHARED_LIBRARY")
      target_link_options(${target} PRIVATE -fno-fast-math)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" AND NOT EMSCRIPTEN)
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
  endif()
endfunction()

# RHOFAC_WERROR makes every warning below an error (-Werror, /WX): for
# the numerical code -Wall -Wextra and -Wfloat-conversion -Wconversion
# -Wshadow, so that no narrowing to float and no shadowed name goes
# unmarked; for the rest -Wall -Wextra. CI builds every configuration with
# it, the cross builds included.
function(rhofac_werror target)
  if(RHOFAC_WERROR)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_compile_options(${target} PRIVATE -Werror)
    elseif(MSVC)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  endif()
endfunction()

# The library's own numerical code: the flags above plus strict warnings.
function(rhofac_numeric_flags target)
  rhofac_fp_flags(${target})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wfloat-conversion -Wconversion -Wshadow)
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  endif()
  rhofac_werror(${target})
endfunction()

# Ordinary warnings for code that does not compute table values.
function(rhofac_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
  rhofac_werror(${target})
endfunction()

# Sanitizers and fuzzing instrumentation for every target of this directory
# tree, when asked for: an error stops the program at once
# (-fno-sanitize-recover), so a test cannot pass over one.
# RHOFAC_SANITIZE=thread builds with ThreadSanitizer instead (it cannot be
# combined with AddressSanitizer). Under any sanitizer the station loops
# have no run-time dispatch: the resolver that picks a version runs before
# the sanitizer's runtime has started, and instrumented it would crash.
macro(rhofac_sanitizers)
  if(RHOFAC_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(RHOFAC_SANITIZE OR RHOFAC_BUILD_FUZZERS)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Clang's check of indirect calls needs its C++ runtime in every
      # program that loads the library, C hosts included, which a C link
      # does not bring; the library's one indirect call (the chosen vector
      # version) has an exactly typed table.
      add_compile_options(-fno-sanitize=function)
    endif()
  endif()
  if(RHOFAC_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "RHOFAC_BUILD_FUZZERS needs Clang (CXX=clang++ CC=clang)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endmacro()
