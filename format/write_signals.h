// Signals a write can raise, turned into failed writes for both programs.
#pragma once

// Ignores SIGPIPE (standard output or the output a closed pipe) and SIGXFSZ
// (a file-size limit), so that such a write fails and the run handles it:
// the output's failure gets its line and the partial file is removed, a line
// that cannot be printed does not end the run. Called first in main.
void ignore_write_signals();
