# Figures for the local search service: index build rate over a generated corpus, and query
# latency and throughput with concurrent clients over real HTTP.
if(TARGET orvanta_searchd)
  add_executable(searchd_bench ${CMAKE_CURRENT_LIST_DIR}/searchd_bench.cpp)
  target_link_libraries(searchd_bench PRIVATE orvanta_searchd)
  set_target_properties(searchd_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endif()
