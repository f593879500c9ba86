# Cutting paragraphs into check units and the limit keys.
orvanta_add_gtest(segmentation_test core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/segmentation_test.cpp
  LIBS orvanta_segmentation)
