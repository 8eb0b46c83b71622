// Fixtures shared by the tests: WAVE files built in memory, file helpers and
// a way to run the built programs and capture what they print.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Defined in builds with the address sanitizer, which reserves more address
// space than a test's memory limit allows.
#if defined(__SANITIZE_ADDRESS__)
#define KEVRO_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEVRO_TEST_UNDER_ASAN 1
#endif
#endif

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// What a generated WAVE file holds. The defaults give the plain 44-byte
// header of 16-bit stereo PCM at 44100 Hz.
struct WaveSpec {
  Bytes pcm;
  std::uint16_t audio_format = 1;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  std::uint16_t bits_per_sample = 16;
  std::uint32_t fmt_size = 16;
  std::string extra_id;            // empty: no chunk between "fmt " and "data"
  Bytes extra;                     // content of that chunk
  std::int16_t extra_pad = 0;      // the byte after an odd chunk; -1: none
  Bytes trailer;                   // bytes after the data chunk
  std::int64_t riff_size = -1;     // -1: the true size
  std::int64_t data_size = -1;     // -1: pcm.size()
};

Bytes make_wave_bytes(const WaveSpec& shape);

// Interleaved 16-bit stereo PCM of `pairs` sample pairs.
enum class Signal { kSilence, kSines, kNoise, kSquare, kRamp };
Bytes make_pcm(Signal signal, std::size_t pairs, std::uint32_t seed = 1);

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// The saved inputs of the fuzz program `name` below fuzz_dir: every file
// under regressions/<name>/ and seeds/<name>/, sorted.
std::vector<std::filesystem::path> saved_fuzz_inputs(const std::filesystem::path& fuzz_dir, const std::string& name);

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  std::string output;    // standard output and standard error together
  std::string standard_output;  // with ChildSetup::stdout_apart only
};

// How the program's process is set up before it starts, beyond the default
// dispositions of SIGPIPE and SIGXFSZ, which it always gets. Each of the
// stdout settings leaves standard error alone in RunResult::output.
struct ChildSetup {
  std::uint64_t file_size_limit = 0;      // bytes (RLIMIT_FSIZE); 0: none
  std::uint64_t address_space_limit = 0;  // bytes (RLIMIT_AS); 0: none
  // Standard output a pipe whose read end is closed before the program runs.
  bool stdout_closed_pipe = false;
  // Standard input and standard output closed, as a service may start it.
  bool stdin_stdout_closed = false;
  // Standard output this file, created empty.
  std::string stdout_file;
  // Standard output a pipe of its own, read into RunResult::standard_output.
  bool stdout_apart = false;
  // How stdout_file is opened, as a shell's `>` (emptied), `>>` (appended
  // to) or `1<>` (written from its start, the rest kept) opens it.
  enum class Open { kTruncate, kAppend, kReadWrite };
  Open stdout_open = Open::kTruncate;
  // Standard error appended to this file (`2>>`), out of RunResult::output.
  std::string stderr_file;
  // Signals ignored when the program starts, as under nohup; SIGINT, SIGTERM,
  // SIGHUP and SIGXCPU are otherwise at their default and no signal is
  // blocked.
  std::vector<int> ignored_signals;
  // Standard output a pipe filled before the program runs and never read:
  // its first write to it waits for good.
  bool stdout_full_pipe = false;
  // CPU seconds (RLIMIT_CPU) after which the program gets SIGXCPU; 0: none.
  // The kernel's SIGKILL comes kCpuKillMarginSeconds later.
  std::uint64_t cpu_seconds_limit = 0;
  // No core file (RLIMIT_CORE 0) when a signal such as SIGXCPU ends it.
  bool no_core_file = false;
};

inline constexpr std::uint64_t kCpuKillMarginSeconds = 5;

// Points descriptor fd of this process (standard output or error) at path,
// opened with flags | O_CREAT, for the life of the object. What stdio holds
// is flushed before and after, so that it lands where it was going.
class DescriptorOnFile {
 public:
  DescriptorOnFile(int fd, const std::string& path, int flags);
  ~DescriptorOnFile();
  DescriptorOnFile(const DescriptorOnFile&) = delete;
  DescriptorOnFile& operator=(const DescriptorOnFile&) = delete;

 private:
  int fd_;
  int saved_;
};

// A program started and not yet waited for.
struct StartedProgram {
  pid_t pid = -1;
  int error_pipe = -1;   // standard error, and standard output unless apart
  int output_pipe = -1;  // standard output with ChildSetup::stdout_apart
  int full_pipe = -1;    // ChildSetup::stdout_full_pipe's read end, never read
};

// Starts `program` with `args` (no shell); finish_program collects it.
StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const ChildSetup& setup = {});

// Collects what the program prints until it ends, and how it ended. One
// still running after `limit` (0: none) is killed with SIGKILL, so that a
// test that waits for it fails in place of hanging.
RunResult finish_program(StartedProgram& started, std::chrono::seconds limit = std::chrono::seconds(0));

// True while the started program has not ended (it is not reaped).
bool program_running(const StartedProgram& started);

// A pipe filled until a write to it would wait.
// OUT: its read end and its write end, both blocking
std::array<int, 2> make_full_pipe();

// True when the main thread of process pid waits in a write to descriptor
// fd (/proc/<pid>/syscall).
bool blocked_in_write(pid_t pid, int fd);

// Runs `program` with `args` (no shell) and collects what it prints.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const ChildSetup& setup = {});

}  // namespace test_support
