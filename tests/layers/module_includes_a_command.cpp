// A module file that includes a command file: the build must refuse it. The first include is
// of the file's own layer, so a broken include root fails on it instead and the test fails.
#include "state/state.h"
// The include that runs back up:
#include "main/command_table.h"
