/*
 * Allocates output blocks without throwing, so exhausted memory gives a null pointer.
 */
#include "file_system.hpp"

#include <new>

namespace rhofac::driver {

std::unique_ptr<char[]> FileSystem::allocate_block(std::size_t size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

}  // namespace rhofac::driver
