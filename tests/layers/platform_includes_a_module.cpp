// A platform file that includes a module: the build must refuse it. The first include is of
// the file's own layer, so a broken include root fails on it instead and the test fails.
#include "files/files.h"
// The include that runs back up:
#include "state/state.h"
