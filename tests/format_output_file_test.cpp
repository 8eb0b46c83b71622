// The output file both programs share: which paths name the input, an
// output that is made ready without ever truncating the input, and one that
// a failed run leaves empty without removing anything but its own name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format/output_file.h"
#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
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

// The file the hook makes the output name point at, and how: the work of
// another process that slips in between the check by name and the open.
std::filesystem::path hook_target;
bool hook_symbolic = true;

void point_name_at_target(const std::string& path) {
  if (hook_symbolic) {
    std::filesystem::create_symlink(hook_target, path);
  } else {
    std::filesystem::create_hard_link(hook_target, path);
  }
}

// Sets the seam for one test and clears it again.
struct HookGuard {
  HookGuard() { before_output_open = point_name_at_target; }
  ~HookGuard() { before_output_open = nullptr; }
};

TEST(CreateOutput, NameMadeToPointAtTheInputBeforeTheOpenIsRefused) {
  struct Case {
    const char* what;
    bool symbolic;
  };
  for (const Case c : {Case{"symbolic link", true}, Case{"hard link", false}}) {
    TempDir dir;
    const auto input = dir.path("in.wav");
    const Bytes original = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    test_support::write_file(input, original);
    hook_target = input;
    hook_symbolic = c.symbolic;
    const HookGuard guard;
    std::FILE* file = std::fopen(input.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    OutputFile out;
    ::testing::internal::CaptureStdout();
    const RunStatus status = create_output(out, file, dir.path("out.kevro").string());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kMessageSameFile) + "\n") << c.what;
    EXPECT_TRUE(status.finished) << c.what;
    EXPECT_EQ(status.exit_status, kExitFailure) << c.what;
    EXPECT_EQ(out.file, nullptr) << c.what;
    EXPECT_EQ(test_support::read_file(input), original) << c.what;
    std::fclose(file);
  }
}

TEST(CreateOutput, OutputStartsEmptyAndADeviceIsTakenAsItIs) {
  TempDir dir;
  const auto input = dir.path("in.wav");
  test_support::write_file(input, {1, 2, 3});
  test_support::write_file(dir.path("longer.kevro"), Bytes(100, 0xEE));
  const std::vector<std::string> paths = {dir.path("new.kevro").string(), dir.path("longer.kevro").string(),
                                          "/dev/null"};
  std::FILE* file = std::fopen(input.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  const Bytes written = {0x4B, 0x45, 0x56};
  for (const std::string& path : paths) {
    OutputFile out;
    const RunStatus created = create_output(out, file, path);
    ASSERT_FALSE(created.finished) << path;
    EXPECT_FALSE(write_output(out, written.data(), written.size()).finished) << path;
    EXPECT_FALSE(close_output(out).finished) << path;
    if (std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(test_support::read_file(path), written) << path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  std::fclose(file);
}

int removal_refused(const char*) {
  errno = EACCES;
  return -1;
}

// Sets the removal seam for one test and puts the real one back.
struct RemovalGuard {
  explicit RemovalGuard(bool fails) {
    if (fails) remove_output_name = removal_refused;
  }
  ~RemovalGuard() { remove_output_name = ::unlink; }
};

// A close that fails once the stream is gone, as one on a network file
// system can: every byte was handed to the file, which must still end empty.
int close_then_fail(std::FILE* file) {
  std::fclose(file);
  errno = EIO;
  return EOF;
}

// Sets the close seam for one test and puts back the one it found.
struct CloseGuard {
  explicit CloseGuard(bool fails) : saved(close_output_stream) {
    if (fails) close_output_stream = close_then_fail;
  }
  ~CloseGuard() { close_output_stream = saved; }
  int (*saved)(std::FILE* file);
};

// How the run gives its output up: abandoned on the way, or closed and the
// close then fails.
enum class GivenUp { kAbandoned, kCloseFailed };

TEST(GivenUpOutput, IsEmptiedAndOnlyItsOwnNameRemoved) {
  struct Case {
    const char* what;
    GivenUp how;
    bool through_link;
    bool removal_fails;
    bool moved_onto = false;  // another file renamed onto the name before the run gives it up
  };
  const Case cases[] = {
      {"abandoned, plain name", GivenUp::kAbandoned, false, false},
      {"abandoned, plain name that cannot be removed", GivenUp::kAbandoned, false, true},
      {"abandoned, symbolic link", GivenUp::kAbandoned, true, false},
      {"abandoned, symbolic link, removal refused", GivenUp::kAbandoned, true, true},
      {"failed close, plain name", GivenUp::kCloseFailed, false, false},
      {"failed close, plain name that cannot be removed", GivenUp::kCloseFailed, false, true},
      {"failed close, symbolic link", GivenUp::kCloseFailed, true, false},
      {"abandoned, another file moved onto the name", GivenUp::kAbandoned, false, false, true},
      {"failed close, another file moved onto the name", GivenUp::kCloseFailed, false, false, true},
  };
  // More than a stdio buffer, so that some of it has reached the file and
  // some is still buffered when the run gives up.
  const Bytes written(100000 + 77, 0xAB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto input = dir.path("in.wav");
    test_support::write_file(input, {1, 2, 3});
    const auto target = dir.path("real.kevro");
    const auto name = c.through_link ? dir.path("link.kevro") : target;
    if (c.through_link) {
      test_support::write_file(target, Bytes(10, 0xEE));
      std::filesystem::create_symlink(target, name);
    }
    std::FILE* file = std::fopen(input.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    OutputFile out;
    ASSERT_FALSE(create_output(out, file, name.string()).finished);
    ASSERT_FALSE(write_output(out, written.data(), written.size()).finished);
    const Bytes mine = {'m', 'i', 'n', 'e'};
    if (c.moved_onto) {
      test_support::write_file(dir.path("mine"), mine);
      std::filesystem::rename(dir.path("mine"), name);
    }
    const RemovalGuard removal(c.removal_fails);
    const CloseGuard close(c.how == GivenUp::kCloseFailed);
    ::testing::internal::CaptureStdout();
    const RunStatus status =
        c.how == GivenUp::kAbandoned ? abandon_output(out, kMessageOutputCannotWrite) : close_output(out);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kMessageOutputCannotWrite) + "\n");
    EXPECT_TRUE(status.finished);
    EXPECT_EQ(status.exit_status, kExitFailure);
    EXPECT_EQ(out.file, nullptr);
    if (c.moved_onto) {
      const bool kept = std::filesystem::is_regular_file(name);
      EXPECT_TRUE(kept);
      if (kept) {
        EXPECT_EQ(test_support::read_file(name), mine);
      }
    } else if (c.through_link) {
      EXPECT_TRUE(std::filesystem::is_symlink(name));
      ASSERT_TRUE(std::filesystem::exists(target));
      EXPECT_EQ(std::filesystem::file_size(target), 0u);
    } else if (c.removal_fails) {
      ASSERT_TRUE(std::filesystem::exists(name));
      EXPECT_EQ(std::filesystem::file_size(name), 0u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(name));
    }
    std::fclose(file);
  }
}

}  // namespace
