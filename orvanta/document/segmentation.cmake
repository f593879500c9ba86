# Cutting paragraphs into check units and search pieces, and the limit keys (no Qt).
add_library(orvanta_segmentation STATIC ${CMAKE_CURRENT_LIST_DIR}/check_units.cpp)
target_include_directories(orvanta_segmentation PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvanta_segmentation PUBLIC orvanta_common)
set_target_properties(orvanta_segmentation PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
