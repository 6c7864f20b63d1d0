# Shared part of the mingw-w64 cross toolchains. ZEL_MINGW_TRIPLE names the
# target. clang and lld build over the mingw-w64 headers and GCC's mingw
# runtime (libstdc++ and libgcc of the posix thread variant, which GoogleTest
# needs for std::mutex), so that every binary carries CodeView debug
# information in a PDB of its own, which Windows debuggers read, and names it
# in its debug directory.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET   ${ZEL_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZEL_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER  ${ZEL_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL      ${ZEL_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP      ${ZEL_MINGW_TRIPLE}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# GCC's runtime of the posix variant (clang 14 does not find a folder named
# "12-posix" by itself).
file(GLOB _zel_gcc_dirs /usr/lib/gcc/${ZEL_MINGW_TRIPLE}/*-posix)
list(SORT _zel_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
if(NOT _zel_gcc_dirs)
  message(FATAL_ERROR "no /usr/lib/gcc/${ZEL_MINGW_TRIPLE}/*-posix: bash scripts/setup.sh installs GCC's mingw runtime")
endif()
list(GET _zel_gcc_dirs 0 ZEL_MINGW_GCC_DIR)
set(_cxx_include ${ZEL_MINGW_GCC_DIR}/include/c++)
set(CMAKE_C_FLAGS_INIT "-gcodeview ${ZEL_MINGW_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-gcodeview ${ZEL_MINGW_FLAGS} -nostdinc++ -isystem ${_cxx_include} -isystem ${_cxx_include}/${ZEL_MINGW_TRIPLE} -isystem ${_cxx_include}/backward")
# Each binary gets <name>.pdb beside it; its debug directory names the PDB by
# its file name alone, so that no build machine's path ships.
set(_link "-Wno-unused-command-line-argument -fuse-ld=lld -L${ZEL_MINGW_GCC_DIR} -pthread -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_link}")
