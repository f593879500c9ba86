# Whole checks: document reader, engine, orvanta-searchd over the sample corpus, report writer.
if(TARGET orvanta_workflow AND TARGET orvanta_searchd AND TARGET orvanta_report AND TARGET orvanta_document)
  orvanta_add_gtest(e2e_check_test e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_check_test.cpp
    LIBS orvanta_workflow orvanta_searchd orvanta_report orvanta_document
    TIMEOUT 300)
  target_compile_definitions(e2e_check_test PRIVATE
    ORVANTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORVANTA_REPORT_TEMPLATE="${ORVANTA_APP_DIR}/orvanta.dm")
  if(TARGET orvanta_template)
    add_dependencies(e2e_check_test orvanta_template)
  endif()
endif()
