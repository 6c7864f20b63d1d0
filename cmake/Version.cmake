# Version resources of the Windows deliverables. The version number is the
# project's (project(... VERSION) in the top CMakeLists.txt): the one place it
# is kept; the packaging script reads it from the build's cache.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZEL_ARCH_LABEL "64-bit")
else()
  set(ZEL_ARCH_LABEL "32-bit")
endif()

# zel_version_resource(<target> "<description>")
# Adds a version resource to the target: file and product version, the
# description with the architecture, the file name it ships under.
function(zel_version_resource target description)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(ZEL_FILE_NAME ${target}.exe)
    set(ZEL_FILETYPE VFT_APP)
  else()
    set(ZEL_FILE_NAME ${target}.dll)
    set(ZEL_FILETYPE VFT_DLL)
  endif()
  set(ZEL_INTERNAL_NAME ${target})
  set(ZEL_DESCRIPTION "${description} (${ZEL_ARCH_LABEL})")
  set(ZEL_VERSION_COMMAS "${Zel_VERSION_MAJOR},${Zel_VERSION_MINOR},${Zel_VERSION_PATCH},0")
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${Zel_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
