// state.cpp - the shell's one process-wide state record.
#include "shell.h"

SaverState saverState;
