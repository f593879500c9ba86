# Run by cpack twice. CPack makes a self-extracting installer 0777 whatever the umask, so
# anyone could change it before it is signed, and the staging install makes its folders with the
# build's umask (0777 under umask 000). Before packing, the folder the installer is written in is
# made the owner's alone and every staged folder 0755; once written, the installer is 0755 (an
# executable others may read and run, only its owner change) and is copied out so.
set(_orvanta_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(CHMOD "${CPACK_TOPLEVEL_DIRECTORY}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(GLOB_RECURSE _orvanta_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(path IN LISTS _orvanta_staged)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" PERMISSIONS ${_orvanta_modes})
    endif()
  endforeach()
  return()
endif()
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  file(CHMOD "${file}" PERMISSIONS ${_orvanta_modes})
endforeach()
