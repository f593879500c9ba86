# The Windows build (cross-built with cmake/mingw-w64.cmake): orvanta-check, orvanta-searchd,
# the libraries below them and their tests. The Qt programs and the updater follow later.
enable_language(RC)
set(ORVANTA_BUILD_GUI OFF CACHE BOOL "" FORCE)
set(ORVANTA_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(ORVANTA_BUILD_FUZZ OFF CACHE BOOL "" FORCE)
set(ORVANTA_BUILD_UPDATER OFF)

# Windows 10 API; wide-character API names; the libraries are linked statically.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS=200112L CURL_STATICLIB SODIUM_STATIC CMARK_STATIC_DEFINE LIBXML_STATIC)
# -static: libstdc++, libgcc and winpthreads inside the programs, so they need no DLL of ours.
add_link_options(-static)
link_libraries(ws2_32 mswsock bcrypt advapi32 crypt32 secur32 shell32 userenv)

# Every program built for Windows carries the UTF-8 code page manifest; a shipped one also its
# VERSIONINFO (FileVersion = ORVANTA_FILE_VERSION), which Explorer and the updater read.
function(orvanta_windows_resources target)
  cmake_parse_arguments(ARG "VERSION" "" "" ${ARGN})
  set(rc ${CMAKE_BINARY_DIR}/generated/resources_${target}.rc)
  set(text "1 24 \"${ORVANTA_WINDOWS_MANIFEST}\"\n")
  if(ARG_VERSION)
    string(REPLACE "." "," numbers "${ORVANTA_FILE_VERSION}")
    string(APPEND text "
1 VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEOS 0x40004
FILETYPE 1
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"080404b0\"
    BEGIN
      VALUE \"CompanyName\", \"Orvanta\"
      VALUE \"FileDescription\", \"${target}\"
      VALUE \"FileVersion\", \"${ORVANTA_FILE_VERSION}\"
      VALUE \"InternalName\", \"${target}\"
      VALUE \"OriginalFilename\", \"${target}.exe\"
      VALUE \"ProductName\", \"Orvanta\"
      VALUE \"ProductVersion\", \"${ORVANTA_FILE_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x804, 1200
  END
END
")
  endif()
  file(CONFIGURE OUTPUT ${rc} CONTENT "${text}" @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A program whose main() is entered through wmain (UTF-16 arguments, UTF-8 console):
# `main_source` is the file that defines main.
function(orvanta_wide_main target main_source)
  set_property(SOURCE ${main_source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS main=OrvantaMain)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:orvanta_wide_main>)
  target_link_options(${target} PRIVATE -municode)
endfunction()
