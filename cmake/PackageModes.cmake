# Run by cpack twice. CPack makes a self-extracting installer 0777 whatever the umask, so
# anyone could change it before it is signed. Before packing, the folder it is written in is
# made the owner's alone; once written, it gets the modes the umask allows an executable
# (0755 under umask 022) and is copied out with them.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(CHMOD "${CPACK_TOPLEVEL_DIRECTORY}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  return()
endif()
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND sh -c "chmod \"$(printf %o $(( 0777 & ~$(umask) )))\" \"$1\"" sh "${file}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot set the modes of ${file}")
  endif()
endforeach()
