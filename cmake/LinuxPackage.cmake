# The Linux packages that scripts/package.sh makes with CPack: a .deb and a
# .tar.gz of the same files, kvfs with its manual page and bash completion,
# the Russian user guide and the licence, versioned by app/Version.h.
kvfs_version_define(KVFS_VERSION_TEXT KVFS_VERSION)
set(KVFS_PACKAGE_NAME kestrav-unpacker-kvfs)
set(KVFS_DOC_DIR share/doc/${KVFS_PACKAGE_NAME})

set(CPACK_PACKAGE_CONTACT "команда kvfs <${KVFS_CONTACT_ADDRESS}>")

# The changelog's date is the last commit's (or SOURCE_DATE_EPOCH's), so the
# same tree gives the same package; the time of configuring outside git.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_failed ERROR_QUIET)
  if(NOT git_failed AND commit_time)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
string(TIMESTAMP KVFS_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The manual page and the changelog, compressed as Debian wants them; gzip -n
# leaves out the name and time, so the same sources give the same files.
configure_file(cli/kvfs.1.in kvfs.1 @ONLY)
configure_file(cmake/debian-changelog.in changelog @ONLY)
foreach(page kvfs.1 changelog)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9 -n -k -f ${page}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}
    VERBATIM)
endforeach()
add_custom_target(kvfs-package-docs ALL DEPENDS kvfs.1.gz changelog.gz)

# Packaging builds nothing: scripts/package.sh builds kvfs and kvfs-package-docs first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS kvfs RUNTIME DESTINATION bin)
# The packer plugin for Double Commander, in the package's own library
# folder; a level below it, since CPack's .deb runs ldconfig for a shared
# object directly in a folder of lib/, and ldconfig has nothing to do with a
# plugin (nor is it there in an empty root that dpkg --root fills).
install(TARGETS kvfs_plugin LIBRARY DESTINATION lib/${KVFS_PACKAGE_NAME}/plugins
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kvfs.1.gz DESTINATION share/man/man1)
install(FILES cli/kvfs-completion.bash DESTINATION share/bash-completion/completions RENAME kvfs)
install(FILES docs/README.ru.md ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${KVFS_DOC_DIR})
# Debian's place for the licence.
install(FILES LICENSE DESTINATION ${KVFS_DOC_DIR} RENAME copyright)

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME ${KVFS_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${KVFS_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${KVFS_PACKAGE_NAME}-${KVFS_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack and pack the .vfs archives of the game Kestrav")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kvfs unpacks the .vfs archives of the game Kestrav into folders and files,\n"
  "with the Cyrillic names of the archive as file names, and packs a folder\n"
  "back into a .vfs archive, keeping the order and unknown bytes of the\n"
  "original when it is given as a template, so a modder can unpack, change a\n"
  "file and pack again. It also lists an archive and the damage it finds, as\n"
  "text or JSON. A failure never leaves a half-written file behind.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# kestrav-unpacker-kvfs_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binary, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
