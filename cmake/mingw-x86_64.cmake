# Cross build for 64-bit Windows with mingw-w64: the same code as the 32-bit
# program, for running the tests under Wine on hosts that cannot execute
# 32-bit code.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
