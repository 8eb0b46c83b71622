/*
 * Sets both signals to SIG_IGN, so the write that raised one returns an error instead.
 */
#include "format/write_signals.h"

#include <csignal>

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}
