/*
 * Builds WAVE images and PCM in memory, reads and writes files, makes temporary directories and
 * runs the built programs as child processes. start_program creates the pipes and files for the
 * child's standard output and error, forks, and resets signals and limits in the child before
 * execv. finish_program then drains the pipes, reaps the child and decodes its status, and
 * run_program does both in turn. program_running, make_full_pipe and blocked_in_write let a test
 * hold a started program in a blocked write before finishing it.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "tests/support/byte_append.h"

namespace test_support {
namespace {

void put_id(Bytes& out, const std::string& id) {
  // Ids shorter than four characters are padded with spaces and longer ones are cut, so "fmt"
  // gives "fmt ".
  for (std::size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? static_cast<std::uint8_t>(id[i]) : ' ');
}

// Rounds to the nearest integer and saturates, so 40000.2 gives 32767 and -1.5 gives -2.
std::int16_t clamp16(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<std::int16_t>(std::lround(v));
}

}  // namespace

// The body from "WAVE" on is built first, so the RIFF size, unless forced, is its length: with the
// defaults and 16 bytes of PCM the body is 52 bytes and the file 60; with no PCM, 36 and 44.
Bytes make_wave_bytes(const WaveSpec& shape) {
  Bytes body;
  put_id(body, "WAVE");
  put_id(body, "fmt ");
  put_u32(body, shape.fmt_size);
  put_u16(body, shape.audio_format);
  put_u16(body, shape.channels);
  put_u32(body, shape.sample_rate);
  const std::uint32_t align = shape.channels * (shape.bits_per_sample / 8u);
  put_u32(body, shape.sample_rate * align);
  put_u16(body, align);
  put_u16(body, shape.bits_per_sample);
  // A fmt_size above 16 adds zero bytes up to it; one below 16 still writes all 16 bytes while
  // declaring the smaller size.
  for (std::uint32_t i = 16; i < shape.fmt_size; ++i) body.push_back(0);
  if (!shape.extra_id.empty()) {
    put_id(body, shape.extra_id);
    put_u32(body, static_cast<std::uint32_t>(shape.extra.size()));
    body.insert(body.end(), shape.extra.begin(), shape.extra.end());
    if (shape.extra.size() % 2 == 1 && shape.extra_pad >= 0) body.push_back(static_cast<std::uint8_t>(shape.extra_pad));
  }
  put_id(body, "data");
  put_u32(body, shape.data_size >= 0 ? static_cast<std::uint32_t>(shape.data_size)
                                    : static_cast<std::uint32_t>(shape.pcm.size()));
  body.insert(body.end(), shape.pcm.begin(), shape.pcm.end());
  body.insert(body.end(), shape.trailer.begin(), shape.trailer.end());

  Bytes out;
  put_id(out, "RIFF");
  put_u32(out, shape.riff_size >= 0 ? static_cast<std::uint32_t>(shape.riff_size)
                                   : static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The same signal, pairs and seed always give the same bytes, four per pair, left then right.
// kSquare flips left every 50 pairs starting at -32768, and right every 73 starting at 32767.
// kRamp keeps the low 16 bits, so i = 5000 gives left 35000, stored as -30536.
Bytes make_pcm(Signal signal, std::size_t pairs, std::uint32_t seed) {
  Bytes out;
  out.reserve(pairs * 4);
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0.0, 30.0);
  std::uniform_int_distribution<int> full(-32768, 32767);
  for (std::size_t i = 0; i < pairs; ++i) {
    std::int16_t left = 0;
    std::int16_t right = 0;
    const double t = static_cast<double>(i) / 44100.0;
    switch (signal) {
      case Signal::kSilence:
        break;
      case Signal::kSines:
        left = clamp16(9000.0 * std::sin(2 * M_PI * 440.0 * t) + 3000.0 * std::sin(2 * M_PI * 1250.0 * t) + hiss(rng));
        right = clamp16(7000.0 * std::sin(2 * M_PI * 330.0 * t + 0.5) + 2500.0 * std::sin(2 * M_PI * 2020.0 * t) + hiss(rng));
        break;
      case Signal::kNoise:
        left = static_cast<std::int16_t>(full(rng));
        right = static_cast<std::int16_t>(full(rng));
        break;
      case Signal::kSquare:
        left = ((i / 50) % 2) ? 32767 : -32768;
        right = ((i / 73) % 2) ? -32768 : 32767;
        break;
      case Signal::kRamp:
        left = static_cast<std::int16_t>(i * 7);
        right = static_cast<std::int16_t>(-static_cast<int>(i * 3));
        break;
    }
    put_u16(out, static_cast<std::uint16_t>(left));
    put_u16(out, static_cast<std::uint16_t>(right));
  }
  return out;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  // The process id and a counter shared by every TempDir keep names apart between objects and
  // between test processes running at once; remove_all clears a leftover directory of the same
  // name.
  static std::atomic<unsigned> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("kevro_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

namespace {

// Reads both pipes until each is at its end; -1 stands for a pipe not used.
// Past the deadline (when there is one) the program is killed, which ends
// the pipes.
void drain(const StartedProgram& started, std::chrono::seconds limit, RunResult& result) {
  // The error pipe feeds result.output and the output pipe feeds result.standard_output; poll
  // skips entries with a negative fd, which is how a finished or unused pipe drops out.
  pollfd fds[2] = {{started.error_pipe, POLLIN, 0}, {started.output_pipe, POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.standard_output};
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // After the kill no deadline is left, so poll waits until the pipes end. Before it, the 100 ms
    // timeout lets the deadline be checked even when the program prints nothing.
    const bool timed = limit.count() != 0 && !killed;
    if (timed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(started.pid, SIGKILL);
      killed = true;
    }
    if (::poll(fds, 2, timed ? 100 : -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A read of 0 (end of file) or an error other than EINTR closes the pipe here, not in the
      // caller, and drops it from the loop.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
}

// Runs only in the forked child: 0 leaves the limit alone, soft and hard limits are both set to
// bytes, and a failure ends the child with status 126.
void set_limit(int resource, std::uint64_t bytes) {
  const rlimit limit{bytes, bytes};
  if (bytes != 0 && ::setrlimit(resource, &limit) != 0) ::_exit(126);
}

// The soft limit sends SIGXCPU; the hard one, later, SIGKILL.
void set_cpu_limit(std::uint64_t seconds) {
  // With seconds = 10, the soft limit is 10 and the hard limit 15.
  const rlimit limit{seconds, seconds + kCpuKillMarginSeconds};
  if (seconds != 0 && ::setrlimit(RLIMIT_CPU, &limit) != 0) ::_exit(126);
}

int stdout_flags(ChildSetup::Open open) {
  switch (open) {
    case ChildSetup::Open::kAppend:
      return O_WRONLY | O_CREAT | O_APPEND;
    case ChildSetup::Open::kReadWrite:
      return O_RDWR | O_CREAT;
    case ChildSetup::Open::kTruncate:
      break;
  }
  return O_WRONLY | O_CREAT | O_TRUNC;
}

}  // namespace

// Every stdio stream is flushed first, so buffered output reaches the old target. dup keeps the
// original in saved_, dup2 points fd at the file, and the extra descriptor is then closed.
DescriptorOnFile::DescriptorOnFile(int fd, const std::string& path, int flags) : fd_(fd), saved_(-1) {
  std::fflush(nullptr);
  const int file = ::open(path.c_str(), flags | O_CREAT, 0644);
  if (file < 0) throw std::runtime_error("cannot open " + path);
  saved_ = ::dup(fd);
  ::dup2(file, fd);
  ::close(file);
}

DescriptorOnFile::~DescriptorOnFile() {
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
}

StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const ChildSetup& setup) {
  // Everything the child needs is made before the fork: it only calls what
  // is safe in a copy of a process with threads.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Standard output when it is not the pipe of standard error.
  int out_fds[2] = {-1, -1};
  int full_read = -1;
  // Only one stdout setting takes effect, in this order: full pipe, then closed pipe or apart,
  // then stdout_file. With none of them, standard output shares the error pipe with standard
  // error.
  if (setup.stdout_full_pipe) {
    const std::array<int, 2> full = make_full_pipe();
    full_read = full[0];
    out_fds[1] = full[1];
  } else if (setup.stdout_closed_pipe || setup.stdout_apart) {
    if (::pipe(out_fds) != 0) throw std::runtime_error("pipe failed");
    // With the read end closed here, the pipe has no reader in either process, so the program's
    // first write raises SIGPIPE, at its default unless ignored_signals lists it.
    if (setup.stdout_closed_pipe) {
      ::close(out_fds[0]);
      out_fds[0] = -1;
    }
  } else if (!setup.stdout_file.empty()) {
    out_fds[1] = ::open(setup.stdout_file.c_str(), stdout_flags(setup.stdout_open), 0644);
    if (out_fds[1] < 0) throw std::runtime_error("cannot create " + setup.stdout_file);
  }
  int err_fd = -1;
  if (!setup.stderr_file.empty()) {
    err_fd = ::open(setup.stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err_fd < 0) throw std::runtime_error("cannot open " + setup.stderr_file);
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_fds[1] >= 0 ? out_fds[1] : fds[1], 1);
    ::dup2(err_fd >= 0 ? err_fd : fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    // Closing every original after dup2 leaves only descriptors 1 and 2 holding these files and
    // pipes.
    if (err_fd >= 0) ::close(err_fd);
    if (out_fds[0] >= 0) ::close(out_fds[0]);
    if (out_fds[1] >= 0) ::close(out_fds[1]);
    if (full_read >= 0) ::close(full_read);
    // Closing descriptor 1 here undoes the redirection above, so the program starts with
    // descriptors 0 and 1 closed.
    if (setup.stdin_stdout_closed) {
      ::close(0);
      ::close(1);
    }
    // The program must not rely on dispositions inherited from the runner.
    for (const int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGXCPU}) ::signal(s, SIG_DFL);
    for (const int s : setup.ignored_signals) ::signal(s, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    set_limit(RLIMIT_FSIZE, setup.file_size_limit);
    set_limit(RLIMIT_AS, setup.address_space_limit);
    set_cpu_limit(setup.cpu_seconds_limit);
    const rlimit no_core{0, 0};
    // Setup failures end the child with 126 and a failed execv with 127, so a test can tell the
    // two apart.
    if (setup.no_core_file && ::setrlimit(RLIMIT_CORE, &no_core) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent must close its write ends; otherwise drain would never see end of file on the pipes
  // after the child exits.
  if (out_fds[1] >= 0) ::close(out_fds[1]);
  if (err_fd >= 0) ::close(err_fd);
  // output_pipe is readable only with stdout_apart. The full pipe's read end stays open so that
  // the pipe stays full.
  return {pid, fds[0], out_fds[0], full_read};
}

RunResult finish_program(StartedProgram& started, std::chrono::seconds limit) {
  RunResult result;
  drain(started, limit, result);
  started.error_pipe = -1;
  started.output_pipe = -1;
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  started.pid = -1;
  // The full pipe's read end is closed only after the child is reaped, so its writes block rather
  // than fail while it runs.
  if (started.full_pipe >= 0) ::close(started.full_pipe);
  started.full_pipe = -1;
  // exit_status stays -1 when a signal ended the program, and term_signal stays 0 when it exited.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

bool program_running(const StartedProgram& started) {
  siginfo_t info{};
  // WNOWAIT leaves an ended child unreaped, so finish_program can still wait for it. With WNOHANG
  // and no change, si_pid stays 0 from the zeroed info.
  return ::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::array<int, 2> make_full_pipe() {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) throw std::runtime_error("pipe failed");
  // The write end is non-blocking only while filling, so a full pipe makes writes fail with EAGAIN
  // instead of waiting. Single bytes fill the room a page no longer fits, and the old flags are
  // then restored.
  const int flags = ::fcntl(ends[1], F_GETFL);
  ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  // Whole pages first, then single bytes for whatever room is left.
  const std::array<char, 4096> page{};
  while (::write(ends[1], page.data(), page.size()) > 0) {
  }
  while (::write(ends[1], page.data(), 1) > 0) {
  }
  if (errno != EAGAIN) throw std::runtime_error("cannot fill the pipe");
  ::fcntl(ends[1], F_SETFL, flags);
  return ends;
}

bool blocked_in_write(pid_t pid, int fd) {
  // The first field is the system call number in decimal and the second its first argument in hex,
  // so fd 1 is matched as "0x1". A file that cannot be read or has fewer than two fields gives
  // false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  std::string first_argument;
  if (!(in >> number >> first_argument)) return false;
  char expected[32];
  std::snprintf(expected, sizeof expected, "0x%x", static_cast<unsigned>(fd));
  return number == std::to_string(SYS_write) && first_argument == expected;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup) {
  StartedProgram started = start_program(program, args, setup);
  return finish_program(started);
}

std::vector<std::filesystem::path> saved_fuzz_inputs(const std::filesystem::path& fuzz_dir, const std::string& name) {
  std::vector<std::filesystem::path> files;
  // A missing directory is skipped. Sorting whole paths puts every regression before every seed,
  // each group in name order.
  for (const char* kind : {"regressions", "seeds"}) {
    const std::filesystem::path dir = fuzz_dir / kind / name;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace test_support
