# libFuzzer targets of the document engine: the package reader and the paragraph walk.
if(TARGET orvanta_word AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  foreach(_fuzz document_package_fuzz document_walk_fuzz)
    add_executable(${_fuzz} ${CMAKE_CURRENT_LIST_DIR}/${_fuzz}.cpp)
    target_link_libraries(${_fuzz} PRIVATE orvanta_word)
    target_compile_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(${_fuzz} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
      AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  endforeach()
endif()

# Seeds: a main part and a package with the structures the walk knows.
foreach(_fuzz document_package_fuzz document_walk_fuzz)
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/seeds/${_fuzz}/ DESTINATION ${CMAKE_BINARY_DIR}/fuzz-corpus/${_fuzz})
endforeach()
