# Wine for the Windows tests: a private prefix under the build tree, one
# persistent wineserver per ctest run, started and stopped by fixtures.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZEL_WINE_LOADER /usr/lib/wine/wine)
  set(ZEL_WINEARCH win32)
else()
  set(ZEL_WINE_LOADER /usr/lib/wine/wine64)
  set(ZEL_WINEARCH win64)
endif()
# The 64-bit server serves 32-bit clients too, and needs no 32-bit kernel support.
if(EXISTS /usr/lib/wine/wineserver64)
  set(ZEL_WINESERVER /usr/lib/wine/wineserver64)
else()
  set(ZEL_WINESERVER /usr/lib/wine/wineserver32)
endif()

# Can this machine run programs of this build's word size under Wine at all?
# (A kernel without 32-bit emulation cannot start wine32.)
execute_process(COMMAND ${ZEL_WINE_LOADER} --version RESULT_VARIABLE _wine_rc
                OUTPUT_QUIET ERROR_QUIET)
if(_wine_rc EQUAL 0)
  set(ZEL_WINE_TESTS ON CACHE INTERNAL "Wine tests runnable for this build")
else()
  set(ZEL_WINE_TESTS OFF CACHE INTERNAL "Wine tests runnable for this build")
  message(STATUS "Wine cannot run ${ZEL_WINEARCH} programs on this machine: Wine tests left out of this build")
endif()

set(ZEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Services started by Wine's SCM inherit stderr from the first wine process of
# the server; their event-log lines land here.
set(ZEL_WINE_SERVICE_LOG ${CMAKE_BINARY_DIR}/wine-services.log)

configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-env.sh.in ${CMAKE_BINARY_DIR}/wine-env.sh @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

if(ZEL_WINE_TESTS)
  add_test(NAME wine.start COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-server.sh start ${CMAKE_BINARY_DIR}/wine-env.sh)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine.stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-server.sh stop ${CMAKE_BINARY_DIR}/wine-env.sh)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# zel_wine_test(NAME <name> COMMAND <target or program> [args...] [TIMEOUT s])
# A test that runs under Wine within the fixture, one at a time (they share the
# prefix's registry and SCM); its working directory is the bin folder, so that
# programs find their DLLs and the tests find the programs.
function(zel_wine_test)
  if(NOT ZEL_WINE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${ZEL_BIN_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine
                       TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "ZEL_WINE_ENV=${CMAKE_BINARY_DIR}/wine-env.sh")
endfunction()
