// Rows written behind the work: every byte in the order handed over,
// whatever the sizes and however few buffers may be on their way, the
// caller's buffer given back for the next rows, and a failed write seen
// by the caller.
#include "io/write_behind.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace rhofac::tools {
namespace {

TEST(WriteBehind, EveryByteInOrder) {
  for (const std::size_t in_flight : {1u, 3u, 16u}) {
    SCOPED_TRACE(in_flight);
    std::vector<char> sink;
    std::string expected;
    {
      OutputStream out(sink);
      WriteBehind behind(out, in_flight);
      std::vector<char> buffer;
      for (int piece = 0; piece < 500; ++piece) {
        // Pieces of every size up to past the stream's own buffer.
        const std::string text = std::to_string(piece) + std::string(piece * 173 % 90'000, 'x');
        buffer.resize(std::max(buffer.size(), text.size() + 7));
        std::copy(text.begin(), text.end(), buffer.begin());
        behind.write(buffer, text.size());
        expected += text;
      }
      behind.drain();
      EXPECT_FALSE(behind.failed());
      out.flush();
      EXPECT_EQ(std::string(sink.begin(), sink.end()), expected);
    }
  }
}

#ifndef _WIN32
TEST(WriteBehind, AFailedWriteIsSeen) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  OutputStream out(fd);
  {
    WriteBehind behind(out, 2);
    std::vector<char> buffer(1 << 17, 'x');  // past the stream's buffer: written at once
    for (int i = 0; i < 4; ++i) behind.write(buffer, buffer.size());
    behind.drain();
    EXPECT_TRUE(behind.failed());
  }
  EXPECT_NE(out.error(), 0);
  ::close(fd);
}
#endif

}  // namespace
}  // namespace rhofac::tools
