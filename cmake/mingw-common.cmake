# What both MinGW-w64 cross builds share; a toolchain file sets
# KERAUNEL_MINGW_ARCH (i686 or x86_64) and includes this file.
#
# The win32 thread model is used: the program runs on one thread and needs no
# winpthreads, so with -static the C and C++ runtimes link in whole and the
# program imports only system DLLs (msvcrt.dll among them).
if(NOT KERAUNEL_MINGW_ARCH)
  message(FATAL_ERROR "set KERAUNEL_MINGW_ARCH before including mingw-common.cmake")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KERAUNEL_MINGW_ARCH})

set(KERAUNEL_MINGW_TRIPLE ${KERAUNEL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${KERAUNEL_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${KERAUNEL_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${KERAUNEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KERAUNEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Release builds ship stripped: the static runtime brings its debug sections.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
