#include "format/interrupt_signals.h"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

constexpr std::array<int, 4> kInterruptSignals{SIGINT, SIGTERM, SIGHUP, SIGXCPU};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kInterruptSignals) sigaddset(&set, s);
  return set;
}

// What the handler knows of the output. Changed only with the signals held
// on the one thread they reach, so the handler never sees it half-set; the
// path is a copy, so that it outlives whatever the caller's string does.
struct WatchedOutput {
  int fd = -1;  // -1: no output
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  char path[PATH_MAX] = {};  // empty: the name is not touched
};

WatchedOutput watched;

// Only async-signal-safe calls: the signal may land inside stdio or malloc.
// The FILE's buffer is left alone: the process ends before it could flush.
void on_interrupt(int signal_number) {
  if (watched.fd >= 0 && watched.regular) {
    if (::ftruncate(watched.fd, 0) != 0) {
      // Not emptied: nothing more to try; its name still goes.
    }
    struct stat named {};
    if (watched.path[0] != '\0' && ::lstat(watched.path, &named) == 0 && S_ISREG(named.st_mode) &&
        named.st_dev == watched.device && named.st_ino == watched.inode) {
      (void)::unlink(watched.path);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
  // Blocked while its handler runs: unblocked, it ends the process here.
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace

void catch_interrupt_signals() {
  struct sigaction catching {};
  catching.sa_handler = on_interrupt;
  // One interrupt's handler is never cut short by another's.
  catching.sa_mask = interrupt_set();
  for (const int s : kInterruptSignals) {
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) ::sigaction(s, &catching, nullptr);
  }
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = interrupt_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void watch_output(int fd, const char* path, bool regular, dev_t device, ino_t inode) {
  const InterruptsHeld held;
  watched.fd = fd;
  watched.regular = regular;
  watched.device = device;
  watched.inode = inode;
  // A name too long to copy was too long to open; kept out all the same.
  const std::size_t length = std::strlen(path);
  const std::size_t kept = length < sizeof watched.path ? length : 0;
  std::memcpy(watched.path, path, kept);
  watched.path[kept] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void unwatch_output() {
  const InterruptsHeld held;
  watched.fd = -1;
  watched.regular = false;
  watched.path[0] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
