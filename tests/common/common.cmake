# The shared helpers: text conversions and order, the program folder, the private
# temporary folder and the process list.
orvanta_add_gtest(common_text_test core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  LIBS orvanta_common)
orvanta_add_gtest(common_platform_test core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp
  LIBS orvanta_common)
