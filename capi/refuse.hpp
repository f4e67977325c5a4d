// A refusal of the C interface: its status, and its reason copied into
// the caller's buffer (cut to fit, always ended).
#ifndef RHOFAC_CAPI_REFUSE_HPP
#define RHOFAC_CAPI_REFUSE_HPP

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace rhofac::tools {

inline int refuse(int status, const std::string& text, char* reason, std::size_t size) {
  if (reason != nullptr && size > 0) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
  }
  return status;
}

}  // namespace rhofac::tools

#endif  // RHOFAC_CAPI_REFUSE_HPP
