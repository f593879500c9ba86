# The desktop program in the Windows build: Qt cross-built from Debian's qt6-base by
# scripts/build-windows-qt.sh (cached), found through ORVANTA_WINDOWS_QT, and the host's Qt
# tools (moc, rcc, uic) of the same version. Without a Qt of its own the build keeps to the
# command-line programs. Qt WebEngine cannot be built with mingw-w64, so the viewer stays a
# Linux program: on Windows the desktop program opens the viewer's page in the default browser.
option(ORVANTA_WINDOWS_GUI "Cross-build Qt and Orvanta.exe for Windows" ON)
if(NOT ORVANTA_WINDOWS_GUI)
  return()
endif()

if(NOT ORVANTA_WINDOWS_QT AND DEFINED ENV{ORVANTA_WINDOWS_QT})
  set(ORVANTA_WINDOWS_QT $ENV{ORVANTA_WINDOWS_QT})
endif()
if(NOT ORVANTA_WINDOWS_QT)
  # The script prints only its folder when the cache holds it; a cold cache builds it here.
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-windows-qt.sh
                  OUTPUT_VARIABLE _qt_out RESULT_VARIABLE _qt_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _qt_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-windows-qt.sh failed; see its messages above")
  endif()
  string(REGEX REPLACE ".*\n" "" _qt_prefix "${_qt_out}")
else()
  set(_qt_prefix ${ORVANTA_WINDOWS_QT})
endif()
if(NOT EXISTS "${_qt_prefix}/.complete")
  message(FATAL_ERROR "no finished Qt for Windows in '${_qt_prefix}'")
endif()

# A Qt of another key leaves its package folders in the cache: forget them.
if(DEFINED CACHE{ORVANTA_WINDOWS_QT_USED} AND NOT ORVANTA_WINDOWS_QT_USED STREQUAL _qt_prefix)
  get_cmake_property(_cached CACHE_VARIABLES)
  foreach(_var IN LISTS _cached)
    if(_var MATCHES "^(Qt6|Qt6[A-Za-z]+|WrapVulkanHeaders|Vulkan)_DIR$")
      unset(${_var} CACHE)
    endif()
  endforeach()
endif()
set(ORVANTA_WINDOWS_QT_USED ${_qt_prefix} CACHE INTERNAL "The Qt the Windows build was configured with")

list(APPEND CMAKE_FIND_ROOT_PATH ${_qt_prefix})
list(APPEND CMAKE_PREFIX_PATH ${_qt_prefix})
set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools the cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE_HOST}/cmake CACHE PATH "")
if(NOT CMAKE_LIBRARY_ARCHITECTURE_HOST)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "" FORCE)
endif()
set(ORVANTA_BUILD_GUI ON)
