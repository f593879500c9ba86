# The report step (marked copy and report) and the report template orvanta.dm.
add_library(orvanta_report STATIC
  ${CMAKE_CURRENT_LIST_DIR}/report_writer.cpp
)
target_include_directories(orvanta_report PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvanta_report PUBLIC orvanta_document orvanta_word orvanta_scoring orvanta_runstate orvanta_common)
set_target_properties(orvanta_report PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
