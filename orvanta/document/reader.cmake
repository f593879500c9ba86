# The document reader and its reading thread.
add_library(orvanta_document STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reader.cpp
)
target_include_directories(orvanta_document PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvanta_document PUBLIC orvanta_word orvanta_segmentation orvanta_runstate orvanta_common)
set_target_properties(orvanta_document PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
