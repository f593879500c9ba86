# Writes the menu entry for the program folder below the prefix being installed to; run at
# install time (cmake --install --prefix DIR). A package is staged elsewhere, so its installer
# writes the same lines again once it knows where it unpacked.
# In: ORVANTA_DESKTOP_IN, ORVANTA_DESKTOP_OUT, ORVANTA_INSTALL_DIR, CMAKE_INSTALL_PREFIX.
set(dir "${CMAKE_INSTALL_PREFIX}/${ORVANTA_INSTALL_DIR}")
# Exec takes the program in double quotes with " ` $ \ escaped and % doubled (a lone % starts
# a field code); every value escapes \ again.
string(REGEX REPLACE "([\\\"`$])" "\\\\\\1" program "${dir}/Orvanta")
string(REPLACE "%" "%%" program "${program}")
string(REPLACE "\\" "\\\\" ORVANTA_EXEC "\"${program}\"")
string(REPLACE "\\" "\\\\" ORVANTA_PROGRAM_DIR "${dir}")
configure_file("${ORVANTA_DESKTOP_IN}" "${ORVANTA_DESKTOP_OUT}" @ONLY)
