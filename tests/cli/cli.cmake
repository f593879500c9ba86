# orvanta-check run as a separate program, as a user runs it.
if(TARGET orvanta-check AND TARGET orvanta_cli AND TARGET orvanta_searchd)
  orvanta_add_gtest(cli_check_test e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_check_test.cpp
    LIBS orvanta_cli orvanta_searchd
    TIMEOUT 300)
  target_compile_definitions(cli_check_test PRIVATE
    ORVANTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORVANTA_CHECK_PROGRAM="$<TARGET_FILE:orvanta-check>")
  target_include_directories(cli_check_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
  add_dependencies(cli_check_test orvanta-check)
  if(TARGET orvanta_template)
    add_dependencies(cli_check_test orvanta_template)
  endif()
endif()
