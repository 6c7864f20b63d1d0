# Wine for the Windows tests. The 64-bit build's test drivers run natively
# under wine64 and drive the deliverables of both word sizes: its own, and the
# 32-bit files of the 32-bit build (ZEL_WIN32_BIN_DIR), which Wine runs as
# WoW64 processes. The 32-bit build registers no Wine test of its own; its test
# programs run from the 64-bit build's ctest.
#
# The tests run side by side, each in a group of its own: a slot of a pool
# (wine-pool/<n>), with a win64 prefix copied anew from the template that the
# fixture wine.start makes (wineprefix), its own persistent wineserver, and
# copies of the folders of programs, so that no two tests share a registry, an
# SCM or a log beside ZelService.exe. ctest's resource allocation hands out
# the slots (scripts/ctest-wine.sh writes the pool); a test run without it takes
# a free slot by its lock. The demo and the benchmarks have prefixes of their
# own.
set(ZEL_WINE_LOADER /usr/lib/wine/wine64)
set(ZEL_WINESERVER /usr/lib/wine/wineserver64)
set(ZEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The folders whose programs a test runs, copied into its slot.
set(ZEL_WINE_BIN_DIRS "${ZEL_BIN_DIR} ${ZEL_WIN32_BIN_DIR}")
# Services started by Wine's SCM inherit stderr from the first wine process of
# the server; their event-log lines land here.
set(ZEL_WINE_SERVICE_LOG ${CMAKE_BINARY_DIR}/wine-services.log)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  execute_process(COMMAND ${ZEL_WINE_LOADER} --version RESULT_VARIABLE _wine_rc
                  OUTPUT_QUIET ERROR_QUIET)
  if(_wine_rc EQUAL 0)
    set(ZEL_WINE_TESTS ON CACHE INTERNAL "Wine tests run in this build")
  else()
    set(ZEL_WINE_TESTS OFF CACHE INTERNAL "Wine tests run in this build")
    message(WARNING "wine64 does not run here: Wine tests left out")
  endif()
else()
  set(ZEL_WINE_TESTS OFF CACHE INTERNAL "Wine tests run in this build")
endif()

# zel_wine_environment(<suffix> <prefix> <service log> [<pool>]): wine-env<suffix>.sh
# and wine-run<suffix>.sh for one prefix; with a pool, the prefix is the
# template of the pool's prefixes.
function(zel_wine_environment suffix prefix service_log)
  set(ZEL_WINEPREFIX ${prefix})
  set(ZEL_WINE_SERVICE_LOG ${service_log})
  set(ZEL_WINE_POOL "${ARGV3}")
  set(ZEL_WINE_ENV_FILE ${CMAKE_BINARY_DIR}/wine-env${suffix}.sh)
  set(ZEL_WINE_START_SH ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-start.sh)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-env.sh.in ${ZEL_WINE_ENV_FILE} @ONLY)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run${suffix}.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endfunction()
zel_wine_environment("" ${ZEL_WINEPREFIX} ${ZEL_WINE_SERVICE_LOG} ${CMAKE_BINARY_DIR}/wine-pool)
# The demo's own prefix, and the benchmarks' and load runs': what they do
# never meets the tests, nor they it.
zel_wine_environment("-demo" ${CMAKE_BINARY_DIR}/wineprefix-demo ${CMAKE_BINARY_DIR}/wine-services-demo.log)
zel_wine_environment("-bench" ${CMAKE_BINARY_DIR}/wineprefix-bench ${CMAKE_BINARY_DIR}/wine-services-bench.log)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

if(ZEL_WINE_TESTS)
  add_test(NAME wine.start COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-server.sh start ${CMAKE_BINARY_DIR}/wine-env.sh)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
  add_test(NAME wine.stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-server.sh stop ${CMAKE_BINARY_DIR}/wine-env.sh)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# zel_wine_test(NAME <name> [ARCH win32|win64] COMMAND <target, .exe or script> [args...]
#               [STDERR <file>] [TIMEOUT s] [SUMMARY <regex>])
# A test that runs under Wine within the fixture, in a group of its own (see
# above), against the deliverables of ARCH (default: this build's own). Its
# working directory is its slot's copy of this build's bin folder, where the
# helper programs lie; paths into the bin folders, the environment file and
# wine-run.sh among its arguments are those of its slot. A .exe or target runs under Wine; a script runs as it
# is and finds Wine through the environment file. STDERR: the file that
# receives the test's standard error (where Wine prints the children's events).
# SUMMARY: the program's closing line, without which it fails whatever its
# exit code (default for a .exe: GoogleTest's; see wine-test.sh).
# SHARDS n: a GoogleTest program split into n tests <name>.<i>of<n>, each
# running every n-th of its cases (GoogleTest's sharding) in a group of its
# own; cases added to the program land in one of them.
function(zel_wine_test)
  if(NOT ZEL_WINE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;ARCH;STDERR;TIMEOUT;SUMMARY;SHARDS" "COMMAND" ${ARGN})
  if(NOT T_ARCH)
    set(T_ARCH win64)
  endif()
  if(T_ARCH STREQUAL "win32")
    if(NOT ZEL_WIN32_BIN_DIR)
      return()
    endif()
    set(_deliverables ${ZEL_WIN32_BIN_DIR})
  else()
    set(_deliverables ${ZEL_BIN_DIR})
  endif()
  list(GET T_COMMAND 0 _program)
  list(REMOVE_AT T_COMMAND 0)
  if(TARGET ${_program})
    set(_program $<TARGET_FILE:${_program}>)
  endif()
  set(_stderr)
  if(T_STDERR)
    set(_stderr --stderr ${T_STDERR})
  endif()
  if(T_SUMMARY)
    list(APPEND _stderr --summary ${T_SUMMARY})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  # Every test takes a prefix of the pool; a 32-bit one also one of the runs
  # of 32-bit programs that the pool allows at once (fewer where qemu runs them).
  set(_resources wineprefixes:1)
  if(T_ARCH STREQUAL "win32")
    set(_resources wineprefixes:1,i386:1)
  endif()
  set(_names ${T_NAME})
  set(_shard_env)
  if(T_SHARDS)
    set(_names)
    foreach(_i RANGE 1 ${T_SHARDS})
      list(APPEND _names ${T_NAME}.${_i}of${T_SHARDS})
    endforeach()
  endif()
  set(_index 0)
  foreach(_name ${_names})
    add_test(NAME ${_name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/wine-test.sh ${CMAKE_BINARY_DIR}/wine-env.sh
                     ${T_ARCH} ${_deliverables} ${_stderr} -- ${_program} ${T_COMMAND}
             WORKING_DIRECTORY ${ZEL_BIN_DIR})
    set(_env "ZEL_WINE_ENV=${CMAKE_BINARY_DIR}/wine-env.sh")
    # The other word size's files, for a test that runs both (taken from the slot).
    if(ZEL_WIN32_BIN_DIR)
      list(APPEND _env "ZEL_WIN32_BIN_DIR=${ZEL_WIN32_BIN_DIR}")
    endif()
    if(T_SHARDS)
      list(APPEND _env GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${_index})
      math(EXPR _index "${_index} + 1")
    endif()
    set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_GROUPS ${_resources}
                         TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77 ENVIRONMENT "${_env}")
  endforeach()
endfunction()
