# The online check: page fetcher, verification episode and engine loop (no Qt).
# The scoring library is defined by a later fragment of this folder and the report writer by a
# later folder, so the links to them are made once every folder has been read.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/result_page.h AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/query.h)
  add_library(orvanta_engine STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fetcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/verification.cpp
    ${CMAKE_CURRENT_LIST_DIR}/check_engine.cpp
  )
  target_include_directories(orvanta_engine PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(orvanta_engine PUBLIC orvanta_common orvanta_runstate)
  set_target_properties(orvanta_engine PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

  function(orvanta_engine_late_links)
    if(TARGET orvanta_scoring)
      target_link_libraries(orvanta_engine PUBLIC orvanta_scoring)
    endif()
    if(TARGET orvanta_report)
      target_link_libraries(orvanta_engine PUBLIC orvanta_report)
      target_compile_definitions(orvanta_engine PRIVATE ORVANTA_HAVE_REPORT_WRITER=1)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orvanta_engine_late_links)
endif()
