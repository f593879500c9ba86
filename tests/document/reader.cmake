# The document reader's tests, on fixtures made at build time by python-docx, pandoc and
# LibreOffice (tests/fixtures/document/make_fixtures.py).
if(TARGET orvanta_document)
  find_program(ORVANTA_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  set(ORVANTA_DOC_FIXTURES ${CMAKE_BINARY_DIR}/fixtures/document CACHE INTERNAL "")
  add_custom_command(
    OUTPUT ${ORVANTA_DOC_FIXTURES}/stamp
    COMMAND ${ORVANTA_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/fixtures/document/make_fixtures.py ${ORVANTA_DOC_FIXTURES}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/document/make_fixtures.py
    COMMENT "Making the document fixtures with python-docx, pandoc and LibreOffice"
    VERBATIM)
  add_custom_target(orvanta_document_fixtures DEPENDS ${ORVANTA_DOC_FIXTURES}/stamp)

  orvanta_add_gtest(reader_walk_test document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_walk_test.cpp
    LIBS orvanta_document orvanta_word)
  orvanta_add_gtest(reader_thread_test document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_thread_test.cpp
    LIBS orvanta_document orvanta_word)
  orvanta_add_gtest(reader_convert_test document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_convert_test.cpp
    LIBS orvanta_word)
  foreach(_t reader_walk_test reader_thread_test reader_convert_test)
    target_compile_definitions(${_t} PRIVATE ORVANTA_DOC_FIXTURES="${ORVANTA_DOC_FIXTURES}")
    target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR})
    add_dependencies(${_t} orvanta_document_fixtures)
  endforeach()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ORVANTA_TEST_LIBZIP REQUIRED IMPORTED_TARGET libzip)
  target_link_libraries(reader_thread_test PRIVATE PkgConfig::ORVANTA_TEST_LIBZIP)
endif()
