# The report step (marked copy and report) and the report template orvanta.dm.
add_library(orvanta_report STATIC
  ${CMAKE_CURRENT_LIST_DIR}/report_writer.cpp
)
target_include_directories(orvanta_report PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvanta_report PUBLIC orvanta_document orvanta_word orvanta_scoring orvanta_runstate orvanta_common)
set_target_properties(orvanta_report PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

# orvanta.dm is zipped from the XML sources in template/ into the program folder.
add_executable(orvanta_pack_template ${CMAKE_CURRENT_LIST_DIR}/pack_template.cpp)
target_link_libraries(orvanta_pack_template PRIVATE orvanta_word)
set_target_properties(orvanta_pack_template PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
file(GLOB_RECURSE _orvanta_template_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/template/*)
set(ORVANTA_REPORT_TEMPLATE ${ORVANTA_APP_DIR}/orvanta.dm CACHE INTERNAL "The built report template")
add_custom_command(
  OUTPUT ${ORVANTA_REPORT_TEMPLATE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANTA_APP_DIR}
  COMMAND orvanta_pack_template ${CMAKE_CURRENT_LIST_DIR}/template ${ORVANTA_REPORT_TEMPLATE}
  DEPENDS orvanta_pack_template ${_orvanta_template_sources}
  COMMENT "Packing the report template orvanta.dm"
  VERBATIM)
add_custom_target(orvanta_template ALL DEPENDS ${ORVANTA_REPORT_TEMPLATE})
add_dependencies(orvanta_report orvanta_template)
install(FILES ${ORVANTA_REPORT_TEMPLATE} DESTINATION ${ORVANTA_INSTALL_DIR} OPTIONAL)
