# build-windows/OrvantaCheck-<version>-win64.zip: the programs (static, so no DLLs beside
# them), the report template and README.txt, in a folder of the same name. Made with every
# build (it takes seconds); `make windows-package` asks for it by name.
set(ORVANTA_WINDOWS_PACKAGE_NAME "OrvantaCheck-${ORVANTA_FILE_VERSION}-win64")
set(ORVANTA_WINDOWS_PACKAGE ${CMAKE_BINARY_DIR}/${ORVANTA_WINDOWS_PACKAGE_NAME}.zip)
set(_stage ${CMAKE_BINARY_DIR}/package-stage)
set(_folder ${_stage}/${ORVANTA_WINDOWS_PACKAGE_NAME})
# CR LF line ends, for Notepad.
file(READ ${CMAKE_SOURCE_DIR}/cmake/windows/README.txt _readme)
string(CONFIGURE "${_readme}" _readme @ONLY)
string(REPLACE "\n" "\r\n" _readme "${_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/generated/README.txt "${_readme}")
find_program(ORVANTA_MINGW_STRIP ${ORVANTA_MINGW_TRIPLE}-strip REQUIRED)
add_custom_command(
  OUTPUT ${ORVANTA_WINDOWS_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_folder}
  COMMAND ${ORVANTA_MINGW_STRIP} -o ${_folder}/orvanta-check.exe $<TARGET_FILE:orvanta-check>
  COMMAND ${ORVANTA_MINGW_STRIP} -o ${_folder}/orvanta-searchd.exe $<TARGET_FILE:orvanta-searchd>
  COMMAND ${CMAKE_COMMAND} -E copy ${ORVANTA_REPORT_TEMPLATE} ${CMAKE_BINARY_DIR}/generated/README.txt ${_folder}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ORVANTA_WINDOWS_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_stage} ${CMAKE_COMMAND} -E tar cf ${ORVANTA_WINDOWS_PACKAGE} --format=zip ${ORVANTA_WINDOWS_PACKAGE_NAME}
  DEPENDS orvanta-check orvanta-searchd orvanta_template ${CMAKE_BINARY_DIR}/generated/README.txt
  COMMENT "Packing ${ORVANTA_WINDOWS_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(windows_package ALL DEPENDS ${ORVANTA_WINDOWS_PACKAGE})
