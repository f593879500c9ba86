# Page fetcher, verification episode, engine loop and run control, against loopback servers.
if(TARGET orvanta_engine AND TARGET orvanta_workflow)
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  # Debian's cpp-httplib is a compiled library; pkg-config gives its flags.
  pkg_check_modules(ENGINE_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  foreach(_engine_test fetcher verification loop run_control)
    orvanta_add_gtest(engine_${_engine_test}_test engine
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_${_engine_test}_test.cpp
      LIBS orvanta_workflow orvanta_engine PkgConfig::ENGINE_TEST_HTTPLIB Threads::Threads
      TIMEOUT 120)
  endforeach()
endif()
