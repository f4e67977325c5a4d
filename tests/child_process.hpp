// Runs a piece of test code in a child process and collects its exit status
// and the exact bytes it wrote to standard error.
#ifndef RHOFAC_TESTS_CHILD_PROCESS_HPP
#define RHOFAC_TESTS_CHILD_PROCESS_HPP

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace rhofac::test {

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string stderr_bytes;
};

// body runs in a forked child with stderr on a pipe; if it returns, the child
// exits with status 0 (through exit(), so atexit handlers run).
inline ChildResult run_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[1]);
    body();
    std::exit(0);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.stderr_bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace rhofac::test

#endif  // RHOFAC_TESTS_CHILD_PROCESS_HPP
