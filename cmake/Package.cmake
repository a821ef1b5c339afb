# The release zip that scripts/package.sh makes with CPack: the Windows
# program, kvfs, the Russian user guide and the licence, named after the
# version of app/Version.h and the Windows it is built for.
kvfs_version_define(KVFS_VERSION_TEXT KVFS_VERSION)
get_directory_property(KVFS_UNPACKER_NAME DIRECTORY app DEFINITION KVFS_UNPACKER_NAME)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KVFS_PACKAGE_SYSTEM win32)
else()
  set(KVFS_PACKAGE_SYSTEM win64)
endif()

# Packaging builds just the programs it ships, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS ${KVFS_UNPACKER_NAME} kvfs RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/docs/README.ru.md DESTINATION .)
# A name that Windows opens with a double click.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${KVFS_UNPACKER_NAME})
set(CPACK_PACKAGE_VERSION ${KVFS_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${KVFS_UNPACKER_NAME}-${KVFS_VERSION}-${KVFS_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
