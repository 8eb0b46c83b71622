// The output file both programs share: which paths name the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "format/output_file.h"
#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;

TEST(SameFile, LinksCountAsTheSameFile) {
  TempDir dir;
  const auto input = dir.path("in.wav");
  test_support::write_file(input, {1, 2, 3});
  test_support::write_file(dir.path("other.wav"), {1, 2, 3});
  std::filesystem::create_hard_link(input, dir.path("hard.wav"));
  std::filesystem::create_symlink(input, dir.path("soft.wav"));
  std::FILE* file = std::fopen(input.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(names_same_file(file, input.string()));
  EXPECT_TRUE(names_same_file(file, (dir.dir() / "." / "in.wav").string()));
  EXPECT_TRUE(names_same_file(file, dir.path("hard.wav").string()));
  EXPECT_TRUE(names_same_file(file, dir.path("soft.wav").string()));
  EXPECT_FALSE(names_same_file(file, dir.path("other.wav").string()));
  EXPECT_FALSE(names_same_file(file, dir.path("missing.kevro").string()));
  std::fclose(file);
}

}  // namespace
