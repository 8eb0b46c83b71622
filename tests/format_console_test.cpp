// Where the lines of a run go: which files keep a line written to them, and
// a line kept out of the input and the output whatever the standard streams
// are pointed at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "format/console.h"
#include "format/file_identity.h"
#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
using test_support::DescriptorOnFile;
using test_support::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat file {};
  EXPECT_EQ(::stat(path.c_str(), &file), 0) << path;
  return file.st_mode;
}

// A log file on another file system can share the input's inode number.
TEST(SameFile, TakesTheDeviceAndTheInodeTogether) {
  struct stat first {};
  first.st_dev = 2049;
  first.st_ino = 131;
  struct stat other_device = first;
  other_device.st_dev = 2050;
  struct stat other_inode = first;
  other_inode.st_ino = 132;
  const struct stat same = first;
  EXPECT_TRUE(same_file(first, same));
  EXPECT_FALSE(same_file(first, other_device));
  EXPECT_FALSE(same_file(first, other_inode));
}

TEST(KeepsBytes, EveryFileButACharacterDevice) {
  TempDir dir;
  const std::string regular = dir.path("file").string();
  test_support::write_file(regular, {1});
  const std::string fifo = dir.path("fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir.path("socket").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    bool keeps;
  };
  std::vector<Case> cases = {{regular, true}, {fifo, true}, {socket_path, true}, {"/dev/null", false}};
  // A terminal shows a line and keeps nothing of it.
  for (const char* device : {"/dev/tty", "/dev/ptmx"}) {
    if (std::filesystem::is_character_file(device)) cases.push_back({device, false});
  }
  for (const Case& c : cases) EXPECT_EQ(keeps_bytes(mode_of(c.path)), c.keeps) << c.path;
  ::close(socket_fd);
}

TEST(KeepsBytes, BlockDevice) {
  std::string device;
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    if (entry.is_block_file()) {
      device = entry.path().string();
      break;
    }
  }
  if (device.empty()) GTEST_SKIP() << "no block device under /dev";
  EXPECT_TRUE(keeps_bytes(mode_of(device))) << device;
}

// The files a run has open and two others, where the standard streams point
// and a line can land.
enum class Target { kInput, kOutput, kOne, kTwo, kNowhere };

struct RouteCase {
  const char* what;
  Target standard_output;
  Target standard_error;
  bool output_open;  // false: before the output exists
  Target lands_in;
};

TEST(RouteLines, NeverIntoTheInputNorTheOutput) {
  const RouteCase cases[] = {
      {"both streams elsewhere", Target::kOne, Target::kTwo, true, Target::kOne},
      {"standard output the input", Target::kInput, Target::kTwo, true, Target::kTwo},
      {"standard output the input, no output yet", Target::kInput, Target::kTwo, false, Target::kTwo},
      {"standard output the output", Target::kOutput, Target::kTwo, true, Target::kTwo},
      {"standard output the output, not yet open", Target::kOutput, Target::kTwo, false, Target::kOutput},
      {"both streams the input", Target::kInput, Target::kInput, true, Target::kNowhere},
      {"both streams the output", Target::kOutput, Target::kOutput, true, Target::kNowhere},
      {"the input, then the output", Target::kInput, Target::kOutput, true, Target::kNowhere},
      {"the output, then the input", Target::kOutput, Target::kInput, true, Target::kNowhere},
  };
  const std::string line = "a line";
  for (const RouteCase& c : cases) {
    TempDir dir;
    const std::string paths[] = {dir.path("in.wav").string(), dir.path("out.kevro").string(),
                                 dir.path("one").string(), dir.path("two").string()};
    const Bytes before = {'R', 'I', 'F', 'F'};
    for (const std::string& path : paths) test_support::write_file(path, before);
    std::FILE* input = std::fopen(paths[0].c_str(), "rb");
    ASSERT_NE(input, nullptr) << c.what;
    const int output_fd = ::open(paths[1].c_str(), O_WRONLY);
    ASSERT_GE(output_fd, 0) << c.what;
    {
      const DescriptorOnFile out(STDOUT_FILENO, paths[static_cast<int>(c.standard_output)], O_WRONLY | O_APPEND);
      const DescriptorOnFile err(STDERR_FILENO, paths[static_cast<int>(c.standard_error)], O_WRONLY | O_APPEND);
      route_lines_around(input, c.output_open ? output_fd : -1);
      print_line(line);
      route_lines_around(nullptr, -1);
    }
    ::close(output_fd);
    std::fclose(input);
    for (int i = 0; i < 4; ++i) {
      Bytes expected = before;
      if (static_cast<int>(c.lands_in) == i) {
        expected.insert(expected.end(), line.begin(), line.end());
        expected.push_back('\n');
      }
      EXPECT_EQ(test_support::read_file(paths[i]), expected) << c.what << ": " << paths[i];
    }
  }
}

// A terminal given as the input (`/dev/tty` on the terminal the program runs
// on) keeps its lines: they show on it and become no part of what is read.
TEST(RouteLines, TerminalAsInputAndStandardOutputStillShowsThem) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no terminal to be had";
  const std::string terminal = ::ptsname(master);
  TempDir dir;
  const std::string error_file = dir.path("error").string();
  std::FILE* input = std::fopen(terminal.c_str(), "rb");
  ASSERT_NE(input, nullptr);
  {
    const DescriptorOnFile out(STDOUT_FILENO, terminal, O_WRONLY | O_NOCTTY);
    const DescriptorOnFile err(STDERR_FILENO, error_file, O_WRONLY | O_APPEND);
    route_lines_around(input, -1);
    print_line("a line");
    route_lines_around(nullptr, -1);
  }
  std::fclose(input);
  EXPECT_EQ(test_support::read_file(error_file), Bytes{});
  // The terminal passes the line on to its other side when it gets to it.
  pollfd ready{master, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "nothing came through the terminal";
  char shown[64] = {};
  const ssize_t got = ::read(master, shown, sizeof shown - 1);
  EXPECT_EQ(std::string(shown, got > 0 ? static_cast<std::size_t>(got) : 0).rfind("a line", 0), 0u) << shown;
  ::close(master);
}

}  // namespace
