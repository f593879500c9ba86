# Figures for the comparison core: cutting with limit keys, page parsing, scoring.
find_package(benchmark REQUIRED)
add_executable(core_bench ${CMAKE_CURRENT_LIST_DIR}/core_bench.cpp)
target_link_libraries(core_bench PRIVATE orvanta_scoring orvanta_segmentation
  benchmark::benchmark benchmark::benchmark_main)
set_target_properties(core_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
  AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
