# Check run control without Qt, shared by the checking dialog and orvanta-check.
add_library(orvanta_workflow STATIC ${CMAKE_CURRENT_LIST_DIR}/run_control.cpp)
target_include_directories(orvanta_workflow PUBLIC ${CMAKE_SOURCE_DIR})
# The engine, the document reader and the report writer are defined in folders read later;
# CMake resolves the names at the end.
target_link_libraries(orvanta_workflow PUBLIC orvanta_engine orvanta_document orvanta_report
                      orvanta_runstate orvanta_common)
set_target_properties(orvanta_workflow PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
