# Read by cpack for each generator. The setup's name says what it is, beside
# the zip of the same programs; it installs the files into the folder the
# user chooses, not into a folder named after the package.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
