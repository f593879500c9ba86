# The report step's tests: reports opened again by python-docx and rendered by LibreOffice.
if(TARGET orvanta_report AND TARGET orvanta_document_fixtures)
  orvanta_add_gtest(report_test document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp
    LIBS orvanta_report orvanta_document orvanta_word
    TIMEOUT 600)
  target_compile_definitions(report_test PRIVATE
    ORVANTA_DOC_FIXTURES="${ORVANTA_DOC_FIXTURES}"
    ORVANTA_REPORT_TEMPLATE="${ORVANTA_REPORT_TEMPLATE}"
    ORVANTA_SYSTEM_PYTHON="${ORVANTA_SYSTEM_PYTHON}"
    ORVANTA_INSPECT_DOCX="${CMAKE_SOURCE_DIR}/tests/fixtures/document/inspect_docx.py")
  target_include_directories(report_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(report_test orvanta_document_fixtures orvanta_template)

  orvanta_add_gtest(report_merge_test document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/merge_test.cpp
    LIBS orvanta_word)
  target_compile_definitions(report_merge_test PRIVATE
    ORVANTA_DOC_FIXTURES="${ORVANTA_DOC_FIXTURES}" ORVANTA_REPORT_TEMPLATE="${ORVANTA_REPORT_TEMPLATE}")
  target_include_directories(report_merge_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(report_merge_test orvanta_template)

  orvanta_add_gtest(report_colour_test document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/colour_test.cpp
    LIBS orvanta_word)
  target_compile_definitions(report_colour_test PRIVATE ORVANTA_DOC_FIXTURES="${ORVANTA_DOC_FIXTURES}")
  target_include_directories(report_colour_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
