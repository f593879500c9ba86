# Figures for the updater: installer download with the 1,024-byte read rule against plain
# HTTP reads, signature checks of large installers, the description and the version note.
if(TARGET renewel_core)
  find_package(benchmark REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RENEWEL_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(renewel_bench ${CMAKE_CURRENT_LIST_DIR}/renewel_bench.cpp)
  target_link_libraries(renewel_bench PRIVATE renewel_core PkgConfig::RENEWEL_BENCH_HTTPLIB
    benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(renewel_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endif()
