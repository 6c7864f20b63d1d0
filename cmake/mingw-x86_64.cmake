# The same sources as 64-bit Windows programs, for running the Wine tests on a
# machine whose kernel cannot execute 32-bit code (and so cannot run wine32).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZEL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
