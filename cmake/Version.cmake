# Reads one quoted define of the one version header, app/Version.h, such as
# KVFS_VERSION_TEXT or KVFS_PRODUCT_NAME, into `out`.
function(kvfs_version_define define out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/app/Version.h line ENCODING UTF-8 REGEX "define ${define} ")
  string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" value "${line}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
# A new version reconfigures the build, so the packages' names follow it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/Version.h)
