# Query URLs, result page verdicts and scoring.
orvanta_add_gtest(query_test core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_test.cpp
  LIBS orvanta_scoring)
orvanta_add_gtest(result_page_test core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/result_page_test.cpp
  LIBS orvanta_scoring)
orvanta_add_gtest(scoring_test core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scoring_test.cpp
  LIBS orvanta_scoring)
