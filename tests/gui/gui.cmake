# Orvanta's windows, driven offscreen.
if(ORVANTA_BUILD_GUI AND TARGET orvanta_skin)
  find_package(Qt6 REQUIRED COMPONENTS Test)

  # One GUI test program: its source, the shared main and the libraries it drives.
  function(orvanta_gui_test name source)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 300)
    endif()
    orvanta_add_gtest(${name} gui
      SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gui_test_main.cpp
      LIBS ${ARG_LIBS} Qt6::Test
      ENV QT_QPA_PLATFORM=offscreen
      TIMEOUT ${ARG_TIMEOUT})
  endfunction()

  orvanta_gui_test(gui_controls_test controls_test.cpp LIBS orvanta_skin)
  if(TARGET orvanta_engine_gui)
    orvanta_gui_test(gui_vcode_test vcode_test.cpp LIBS orvanta_engine_gui)
  endif()
  if(TARGET orvanta_workflow_gui)
    orvanta_gui_test(gui_dialogs_test dialogs_test.cpp LIBS orvanta_workflow_gui)
  endif()

  if(TARGET orvanta_shell)
    orvanta_gui_test(gui_main_window_test main_window_test.cpp LIBS orvanta_shell)

    if(TARGET orvanta_searchd AND TARGET orvanta_report AND TARGET orvanta_document)
      orvanta_gui_test(gui_full_run_test full_run_test.cpp TIMEOUT 600
        LIBS orvanta_shell orvanta_searchd orvanta_report orvanta_document)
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
