# Shared part of the mingw-w64 cross toolchains (posix thread variant, which
# GoogleTest needs for std::mutex). ZEL_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${ZEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZEL_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL      ${ZEL_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP      ${ZEL_MINGW_TRIPLE}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
