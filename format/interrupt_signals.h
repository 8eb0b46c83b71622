// SIGINT, SIGTERM, SIGHUP and SIGXCPU (a soft CPU-time limit below the hard
// one, `ulimit -S -t`) in both programs: an interrupted run leaves no partial
// output, as a failed one does, and still ends by its signal, so that a shell
// or a job runner sees what ended it. SIGKILL, which a hard limit sends,
// cannot be caught and leaves what was written so far.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Catches the four signals, each unless it is ignored when the program
// starts (nohup, a background job): that one stays ignored and the run goes
// on. Called first in main.
void catch_interrupt_signals();

// Holds the four signals on the calling thread while it lives: one that
// arrives meanwhile waits until then. A thread started meanwhile inherits
// the mask and keeps them blocked.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// IN:  fd, the open output; path, its name; regular, device and inode, what
//      fstat told of the file fd is
// OUT: from now on an interrupt leaves what abandon_output leaves: a regular
//      output emptied through fd, and path removed when lstat shows that very
//      file (a link stays). Nothing is printed; the process then ends by the
//      signal.
void watch_output(int fd, const char* path, bool regular, dev_t device, ino_t inode);

// From now on an interrupt touches no file: it ends the process by its
// default action.
void unwatch_output();
