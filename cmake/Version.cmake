# Reads one define of the one version header, app/Version.h, such as
# KVFS_VERSION_TEXT, into `out`.
function(kvfs_version_define define out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/app/Version.h line REGEX "define ${define} ")
  string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" value "${line}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
# A new version reconfigures the build, so the packages' names follow it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/Version.h)
