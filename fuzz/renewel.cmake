# libFuzzer targets for what the updater reads from outside: program files (the version
# note), update descriptions and installer signatures.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT TARGET renewel_core)
  return()
endif()
target_compile_options(renewel_core PRIVATE -fsanitize=fuzzer-no-link,address)
target_link_options(renewel_core INTERFACE -fsanitize=address)

foreach(_fuzz version_note_fuzz update_info_fuzz signature_fuzz)
  add_executable(${_fuzz} ${CMAKE_CURRENT_LIST_DIR}/${_fuzz}.cpp)
  target_compile_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${_fuzz} PRIVATE renewel_core)
  set_target_properties(${_fuzz} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endforeach()
