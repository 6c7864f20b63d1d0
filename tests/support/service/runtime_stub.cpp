// Stands in for the service runtime until it is part of the tree, so that the
// console modes link; service mode then does nothing.
#include "runtime.h"

int RunServiceMode(int, char**) { return -1; }
