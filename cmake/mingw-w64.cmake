# Cross-building for 64-bit Windows with Debian's mingw-w64 (POSIX threads, for std::thread).
# The libraries come from scripts/build-windows-deps.sh; pass its folder as ORVANTA_WINDOWS_DEPS
# (`make windows` does).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANTA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORVANTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANTA_MINGW_TRIPLE}-windres)

# try_compile projects read this file again; they need the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANTA_WINDOWS_DEPS)
if(NOT ORVANTA_WINDOWS_DEPS AND DEFINED ENV{ORVANTA_WINDOWS_DEPS})
  set(ORVANTA_WINDOWS_DEPS $ENV{ORVANTA_WINDOWS_DEPS})
endif()
if(NOT ORVANTA_WINDOWS_DEPS OR NOT EXISTS "${ORVANTA_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "ORVANTA_WINDOWS_DEPS must name the folder scripts/build-windows-deps.sh "
                      "printed (got '${ORVANTA_WINDOWS_DEPS}')")
endif()

set(CMAKE_FIND_ROOT_PATH ${ORVANTA_WINDOWS_DEPS} /usr/${ORVANTA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only the static libraries exist there, and the programs are linked whole: they import
# nothing but Windows' own DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} ${ORVANTA_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and build steps that run a program run it under Wine, in a prefix of the build tree's
# own so that they neither need nor touch the user's ~/.wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
