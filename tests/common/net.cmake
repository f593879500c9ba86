find_package(PkgConfig REQUIRED)
pkg_check_modules(NET_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
orvanta_add_gtest(net_test core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_test.cpp
  LIBS orvanta_common PkgConfig::NET_TEST_HTTPLIB)
