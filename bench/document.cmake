# Document engine figures: document_bench.sh compares our reader and report writer with
# python-docx and LibreOffice on one thesis-like document.
if(TARGET orvanta_report)
  add_executable(document_bench_tool ${CMAKE_CURRENT_LIST_DIR}/document_bench_tool.cpp)
  target_link_libraries(document_bench_tool PRIVATE orvanta_report orvanta_document)
  # Not in bench/: run.sh starts every program there as a Google Benchmark.
  set_target_properties(document_bench_tool PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-tools
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endif()
