# OrvantaSetup.exe, the Windows installer, made by Debian's makensis from the program folder
# (renewel/installer/OrvantaSetup.nsi). Built with the programs when makensis is installed.
# The programs' icons first: the installer shows Orvanta's.
add_subdirectory(${CMAKE_SOURCE_DIR}/resources/icons ${CMAKE_BINARY_DIR}/resources/icons)
find_program(ORVANTA_MAKENSIS makensis)
if(NOT ORVANTA_MAKENSIS)
  message(STATUS "makensis is not installed (scripts/install-deps.sh): no OrvantaSetup.exe")
  return()
endif()
set(ORVANTA_WINDOWS_SETUP ${CMAKE_BINARY_DIR}/OrvantaSetup.exe CACHE INTERNAL "The Windows installer")
set(_nsi ${CMAKE_SOURCE_DIR}/renewel/installer/OrvantaSetup.nsi)
set(_programs Orvanta orvanta-check orvanta-searchd)
if(TARGET Renewel)
  list(APPEND _programs Renewel)
endif()
set(_files ${ORVANTA_APP_DIR}/orvanta.dm)
foreach(_program IN LISTS _programs)
  list(APPEND _files $<TARGET_FILE:${_program}>)
endforeach()
# makensis wants four numbers for the installer's own version resource.
set(_version ${ORVANTA_FILE_VERSION})
string(REGEX MATCHALL "[0-9]+" _numbers "${_version}")
list(LENGTH _numbers _count)
while(_count LESS 4)
  string(APPEND _version ".0")
  math(EXPR _count "${_count} + 1")
endwhile()
# The programs go in without their debugging information (the build keeps it).
set(_stage ${CMAKE_BINARY_DIR}/setup-stage)
set(_strip)
foreach(_program IN LISTS _programs)
  list(APPEND _strip COMMAND ${CMAKE_STRIP} --strip-debug -o ${_stage}/$<TARGET_FILE_NAME:${_program}>
                             $<TARGET_FILE:${_program}>)
endforeach()
add_custom_command(OUTPUT ${ORVANTA_WINDOWS_SETUP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
  ${_strip}
  COMMAND ${CMAKE_COMMAND} -E copy ${ORVANTA_APP_DIR}/orvanta.dm ${_stage}/
  COMMAND ${ORVANTA_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DAPP_DIR=${_stage}
          -DFILE_VERSION=${_version} -DOUT_FILE=${ORVANTA_WINDOWS_SETUP}
          -DICON_FILE=${ORVANTA_WINDOWS_ICON} ${_nsi}
  DEPENDS ${_nsi} ${_files} ${_programs} orvanta_template orvanta_windows_icons ${ORVANTA_WINDOWS_ICON}
  COMMENT "Making OrvantaSetup.exe"
  VERBATIM)
add_custom_target(orvanta_windows_setup ALL DEPENDS ${ORVANTA_WINDOWS_SETUP})
