# The release packages that scripts/package.sh makes with CPack: the zip
# and the setup (packaging/windows), both with the Windows program, kvfs,
# the Russian user guide and the licence, named after the version of
# app/Version.h and the Windows they are built for.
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
# The packer plugin for Total Commander and Double Commander beside the
# programs; the 64-bit one comes from the 64-bit tree (scripts/package.sh
# names it), since one tree builds for one Windows.
install(TARGETS kvfs_plugin LIBRARY DESTINATION .)
set(KVFS_WCX64 "" CACHE FILEPATH "The 64-bit plugin kvfs.wcx64 that the 32-bit packages ship too")
if(KVFS_WCX64)
  install(FILES ${KVFS_WCX64} DESTINATION .)
endif()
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
# The programs signed once they are stripped, when a certificate is given.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/windows/SignPrograms.cmake)
set(CPACK_KVFS_SOURCE_DIR ${CMAKE_SOURCE_DIR})

# The setup: CPack's NSIS generator with our own template (makensis from
# Debian's nsis). The 64-bit build makes the same setup for the tests under
# wine64.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/packaging/windows)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/windows/CPackPerGenerator.cmake)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_KVFS_NSIS_TARGET x86-unicode)
else()
  set(CPACK_KVFS_NSIS_TARGET amd64-unicode)
endif()
set(CPACK_PACKAGE_VENDOR "команда kvfs")
kvfs_version_define(KVFS_PRODUCT_NAME CPACK_NSIS_DISPLAY_NAME)
set(CPACK_NSIS_CONTACT ${KVFS_CONTACT_ADDRESS})
set(CPACK_NSIS_UNINSTALL_NAME uninstall)
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${KVFS_UNPACKER_NAME})
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${KVFS_UNPACKER_NAME})
set(CPACK_KVFS_UNPACKER_EXE ${KVFS_UNPACKER_NAME}.exe)
set(CPACK_KVFS_PROGID KestravUnpacker.vfs)
set(CPACK_KVFS_FILE_TYPE "Архив Кестрав")
set(CPACK_KVFS_ICON ${CMAKE_SOURCE_DIR}/app/kestrav.ico)
# The licence page reads UTF-8 only after a byte order mark, and shows
# Windows line ends.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE KVFS_LICENSE_TEXT)
string(REPLACE "\n" "\r\n" KVFS_LICENSE_TEXT "${KVFS_LICENSE_TEXT}")
string(ASCII 239 187 191 KVFS_UTF8_BOM)
file(WRITE ${CMAKE_BINARY_DIR}/setup/LICENSE.txt "${KVFS_UTF8_BOM}${KVFS_LICENSE_TEXT}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/setup/LICENSE.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
