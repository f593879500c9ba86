# Query URLs, the result page verdict and the similarity scoring (no Qt).
add_library(orvanta_scoring STATIC
  ${CMAKE_CURRENT_LIST_DIR}/query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scoring.cpp
)
target_include_directories(orvanta_scoring PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvanta_scoring PUBLIC orvanta_segmentation orvanta_runstate orvanta_common)
set_target_properties(orvanta_scoring PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
