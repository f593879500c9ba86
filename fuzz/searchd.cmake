# libFuzzer targets for the search service's outside inputs: request targets (routing, query
# parsing, the query builder, the pages, the verification exchanges) and corpus documents.
if(NOT TARGET orvanta_searchd)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "libFuzzer targets need clang (make fuzz sets it); skipped")
  return()
endif()
target_compile_options(orvanta_searchd PRIVATE -fsanitize=fuzzer-no-link,address)
target_link_options(orvanta_searchd INTERFACE -fsanitize=address)

foreach(_fuzz searchd_request_fuzz searchd_document_fuzz)
  add_executable(${_fuzz} ${CMAKE_CURRENT_LIST_DIR}/${_fuzz}.cpp)
  target_compile_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${_fuzz} PRIVATE orvanta_searchd)
  set_target_properties(${_fuzz} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endforeach()
