# Figures for the check engine against the local search service (see engine_memory.sh too).
if(TARGET orvanta_engine AND TARGET orvanta_searchd)
  add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
  target_link_libraries(engine_bench PRIVATE orvanta_engine orvanta_searchd)
  set_target_properties(engine_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endif()
