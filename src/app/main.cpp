// Entry point: everything runs from the start-up sequence; the command line is not read.
#include "app/startup.h"

int main() { return startup_run(); }
