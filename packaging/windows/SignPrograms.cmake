# Run by cpack once it has staged the files of a package
# (CPACK_PRE_BUILD_SCRIPTS): when scripts/package.sh was given a certificate,
# signs the staged programs and plugins (scripts/sign.sh). Each program is signed once a
# release, in the folder KVFS_SIGNED_PROGRAMS: the setup and the zip then
# hold the same bytes, a timestamp included.
if(NOT DEFINED ENV{KVFS_SIGN_PKCS12} OR NOT DEFINED ENV{KVFS_SIGNED_PROGRAMS})
  return()
endif()
file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*.exe ${CPACK_TEMPORARY_DIRECTORY}/*.wcx
     ${CPACK_TEMPORARY_DIRECTORY}/*.wcx64)
foreach(program IN LISTS programs)
  file(SHA256 ${program} unsigned)
  set(signed $ENV{KVFS_SIGNED_PROGRAMS}/${unsigned}.exe)
  if(NOT EXISTS ${signed})
    execute_process(COMMAND ${CPACK_KVFS_SOURCE_DIR}/scripts/sign.sh ${program} COMMAND_ERROR_IS_FATAL ANY)
    file(COPY_FILE ${program} ${signed})
  endif()
  file(COPY_FILE ${signed} ${program})
endforeach()
