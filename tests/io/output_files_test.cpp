// The outputs of a run, driven directly: replaced whole at the commit and
// only then, all or none, never an input or each other by another name,
// and nothing left behind when the run ends without a commit.
#include "io/output_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rhofac::tools {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder of its own and removes it with all its contents afterwards, so
// listing() shows exactly what the test and the output set left there.
class OutputFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "rhofac-outputs-XXXXXX").string();
    // mkdtemp replaces the six X in the string itself, so name has to be writable and is the
    // folder's real path only after this call.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void write(const std::string& path, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next step looks at it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    // A file that cannot be opened reads as an empty text; only listing() tells a missing file
    // from an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The names in the folder, sorted, so that a temporary left is seen.
  std::string listing() const {
    std::string names;
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      all.push_back(entry.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    // Every name is followed by a space, the last one too, so two files give "a.csv b.svg " and an
    // empty folder gives "".
    for (const std::string& name : all) names += name + " ";
    return names;
  }
  fs::path dir_;
};

TEST_F(OutputFiles, ReplacedWholeAtTheCommitAndOnlyThen) {
  write(path("a.csv"), "old a");
  write(path("b.svg"), "old b");
  {
    // The inner block destroys the set before the folder is listed, so a temporary still there
    // afterwards counts as left behind.
    OutputSet outputs;
    std::string error;
    OutputStream* a = outputs.open("-o", path("a.csv"), error, true);
    OutputStream* b = outputs.open("--map", path("b.svg"), error, true);
    ASSERT_NE(a, nullptr) << error;
    ASSERT_NE(b, nullptr) << error;
    a->put("new a");
    b->put("new b");
    // Bytes already put must not show under the final name before the commit.
    EXPECT_EQ(read(path("a.csv")), "old a");
    ASSERT_TRUE(outputs.commit(error)) << error;
  }
  EXPECT_EQ(read(path("a.csv")), "new a");
  EXPECT_EQ(read(path("b.svg")), "new b");
  EXPECT_EQ(listing(), "a.csv b.svg ");
}

TEST_F(OutputFiles, ARunEndedWithoutACommitChangesNothingAndLeavesNothing) {
  write(path("a.csv"), "old a");
  {
    OutputSet outputs;
    std::string error;
    OutputStream* a = outputs.open("-o", path("a.csv"), error, true);
    // c.svg did not exist before the run, so it must not appear in the listing either, while a.csv
    // must keep its old text.
    OutputStream* c = outputs.open("--plot", path("c.svg"), error, true);
    ASSERT_NE(a, nullptr) << error;
    ASSERT_NE(c, nullptr) << error;
    a->put("half a table");
  }
  EXPECT_EQ(read(path("a.csv")), "old a");
  EXPECT_EQ(listing(), "a.csv ");
}

TEST_F(OutputFiles, NoOutputIsAnInputOrAnotherOutputByAnyName) {
  write(path("in.csv"), "readings");
  ASSERT_EQ(::symlink(path("in.csv").c_str(), path("link.csv").c_str()), 0);
  struct Case {
    std::string first, second;  // an input (or the first output), then the output
    bool input;
  };
  // The same file by the same text, through "/./", through a symbolic link and through a doubled
  // slash. out.csv is not in the folder when its cases begin, so two outputs must be matched
  // without a finished file to compare.
  const Case cases[] = {
      {path("in.csv"), path("in.csv"), true},
      {path("in.csv"), dir_.string() + "/./in.csv", true},
      {path("in.csv"), path("link.csv"), true},
      {path("out.csv"), path("out.csv"), false},
      {path("out.csv"), dir_.string() + "//out.csv", false},
  };
  for (const Case& c : cases) {
    // A new set for each case keeps earlier inputs and outputs from causing the refusal; it ends
    // uncommitted, so no out.csv may be in the listing below.
    OutputSet outputs;
    std::string error;
    if (c.input) {
      outputs.add_input("--readings", c.first);
    } else {
      ASSERT_NE(outputs.open("-o", c.first, error, true), nullptr) << error;
    }
    EXPECT_EQ(outputs.open("--map", c.second, error, true), nullptr) << c.second;
    // The message has to name the option of the output that was refused.
    EXPECT_NE(error.find("--map"), std::string::npos) << error;
  }
  EXPECT_EQ(read(path("in.csv")), "readings");
  EXPECT_EQ(listing(), "in.csv link.csv ");
}

TEST_F(OutputFiles, AFolderThatIsNotThereStopsTheRunBeforeAnyByte) {
  OutputSet outputs;
  std::string error;
  // The failure comes from open itself, not from the commit, and the missing folder is not
  // created, as the empty listing shows.
  EXPECT_EQ(outputs.open("-o", path("missing/out.csv"), error, true), nullptr);
  EXPECT_NE(error.find("-o"), std::string::npos) << error;
  EXPECT_EQ(listing(), "");
}

}  // namespace
}  // namespace rhofac::tools
