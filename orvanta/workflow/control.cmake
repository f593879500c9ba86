# Check run control without Qt, shared by the checking dialog and orvanta-check.
# The engine (orvanta/engine) and the document reader (orvanta/document) are folders read after
# this one: the engine is linked by name, the reader once every folder has been read.
if(EXISTS ${CMAKE_SOURCE_DIR}/orvanta/engine/engine.cmake
   AND EXISTS ${CMAKE_SOURCE_DIR}/orvanta/engine/result_page.h
   AND EXISTS ${CMAKE_SOURCE_DIR}/orvanta/engine/query.h)
  add_library(orvanta_workflow STATIC ${CMAKE_CURRENT_LIST_DIR}/run_control.cpp)
  target_include_directories(orvanta_workflow PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(orvanta_workflow PUBLIC orvanta_engine orvanta_runstate orvanta_common)
  set_target_properties(orvanta_workflow PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

  function(orvanta_workflow_late_links)
    if(TARGET orvanta_document)
      target_link_libraries(orvanta_workflow PUBLIC orvanta_document)
      target_compile_definitions(orvanta_workflow PRIVATE ORVANTA_HAVE_DOCUMENT_READER=1)
    endif()
    if(TARGET orvanta_report)
      target_link_libraries(orvanta_workflow PUBLIC orvanta_report)
      target_compile_definitions(orvanta_workflow PRIVATE ORVANTA_HAVE_REPORT_WRITER=1)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orvanta_workflow_late_links)
endif()
