# The online check: page fetcher, verification episode and engine loop (no Qt).
add_library(orvanta_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_engine.cpp
)
target_include_directories(orvanta_engine PUBLIC ${CMAKE_SOURCE_DIR})
# Libraries of later fragments and folders are linked by name; CMake resolves them at the end.
target_link_libraries(orvanta_engine PUBLIC orvanta_common orvanta_runstate orvanta_scoring orvanta_report)
set_target_properties(orvanta_engine PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
