// Entry point of ZelService: the frame does the work.
#include "frame.h"

int main(int argc, char** argv) { return RunFrame(argc, argv); }
