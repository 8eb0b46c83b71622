// The three standard descriptors of either program, made safe to rely on.
#pragma once

// Opens /dev/null as each of descriptors 0, 1 and 2 that is closed (as a
// service or a job runner may start a program), so that no file the program
// opens takes its place: otherwise the output could become descriptor 1 and
// every line printed would be written into it. Called first in main.
void open_closed_standard_descriptors();
