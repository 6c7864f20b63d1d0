# The deliverables: 32-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZEL_MINGW_TRIPLE i686-w64-mingw32)
# Frame pointers: a debugger walks a 32-bit stack in a minidump from them
# (x86-64 binaries carry unwind tables instead).
set(ZEL_MINGW_FLAGS -fno-omit-frame-pointer)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
