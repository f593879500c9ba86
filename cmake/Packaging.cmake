# The self-extracting installer of the whole program folder (CPack STGZ): `make package`
# writes build/OrvantaSetup-<version>-Linux.sh. Sign it with scripts/sign-release.sh and
# publish it as OrvantaSetup with its .minisig beside it; the updater checks that signature.
set(CPACK_GENERATOR "STGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME "Orvanta")
set(CPACK_PACKAGE_VENDOR "Orvanta")
set(CPACK_PACKAGE_VERSION "${ORVANTA_FILE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvanta text-similarity checker with its updater and page viewer")
set(CPACK_PACKAGE_FILE_NAME "OrvantaSetup-${ORVANTA_FILE_VERSION}-Linux")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)

# Our own header: from a terminal it installs the whole layout below a prefix; started by the
# updater without a terminal it updates the program folder it runs in and asks nothing.
set(CPACK_STGZ_HEADER_FILE "${CMAKE_SOURCE_DIR}/renewel/installer/stgz_header.sh.in")
set(CPACK_ORVANTA_PROGRAM_DIR "${ORVANTA_INSTALL_DIR}")
string(REGEX MATCHALL "[^/]+" _orvanta_program_dir_parts "${ORVANTA_INSTALL_DIR}")
list(LENGTH _orvanta_program_dir_parts _orvanta_program_dir_depth)
set(CPACK_ORVANTA_STRIP "${_orvanta_program_dir_depth}")

# The written installer and the folders in it are 0755 whatever the umask (CPack alone leaves
# the installer world-writable and its folders as the umask makes them).
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageModes.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageModes.cmake")

include(CPack)
