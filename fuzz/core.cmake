# libFuzzer targets for the two readers of outside files: result pages and the limit keys.
# The libraries they reach are instrumented too, so the fuzzer sees their branches.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "libFuzzer targets need clang (make fuzz sets it); skipped")
  return()
endif()
# Every program of this build that links them then needs the sanitizer runtime as well.
foreach(_lib orvanta_common orvanta_segmentation orvanta_scoring)
  if(TARGET ${_lib})
    target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link,address)
    target_link_options(${_lib} INTERFACE -fsanitize=address)
  endif()
endforeach()

foreach(_fuzz result_page_fuzz limit_keys_fuzz)
  add_executable(${_fuzz} ${CMAKE_CURRENT_LIST_DIR}/${_fuzz}.cpp)
  target_compile_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${_fuzz} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${_fuzz} PRIVATE orvanta_scoring orvanta_segmentation)
  set_target_properties(${_fuzz} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endforeach()
