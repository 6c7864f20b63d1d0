// The usage text, printed by the frame and by an install given the wrong
// number of arguments.
#pragma once

void PrintUsage();
