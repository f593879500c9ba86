# Orvanta's windows, driven offscreen.
if(ORVANTA_BUILD_GUI AND TARGET orvanta_skin)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(_gui_env "QT_QPA_PLATFORM=offscreen")

  orvanta_add_gtest(gui_controls_test gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
    LIBS orvanta_skin Qt6::Test
    ENV ${_gui_env})

  if(TARGET orvanta_engine_gui)
    orvanta_add_gtest(gui_vcode_test gui
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/vcode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
      LIBS orvanta_engine_gui Qt6::Test
      ENV ${_gui_env})
  endif()

  if(TARGET orvanta_workflow_gui)
    orvanta_add_gtest(gui_dialogs_test gui
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
      LIBS orvanta_workflow_gui Qt6::Test
      ENV ${_gui_env})
  endif()

  if(TARGET orvanta_shell)
    orvanta_add_gtest(gui_main_window_test gui
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
      LIBS orvanta_shell Qt6::Test
      ENV ${_gui_env})

    if(TARGET orvanta_searchd AND TARGET orvanta_report AND TARGET orvanta_document)
      orvanta_add_gtest(gui_full_run_test gui
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/full_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
        LIBS orvanta_shell orvanta_searchd orvanta_report orvanta_document Qt6::Test
        ENV ${_gui_env}
        TIMEOUT 600)
      target_compile_definitions(gui_full_run_test PRIVATE
        ORVANTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        ORVANTA_REPORT_TEMPLATE="${ORVANTA_APP_DIR}/orvanta.dm")
      if(TARGET orvanta_template)
        add_dependencies(gui_full_run_test orvanta_template)
      endif()
    endif()

    # Not a test: scripts/screenshots.sh runs it under Xvfb to picture every state.
    add_executable(orvanta_screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots_main.cpp)
    target_link_libraries(orvanta_screenshots PRIVATE orvanta_shell Qt6::Test)
    set_target_properties(orvanta_screenshots PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endif()
endif()
