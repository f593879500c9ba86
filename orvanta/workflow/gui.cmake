# The workflow's windows (Qt): the selection and checking dialogs.
if(ORVANTA_BUILD_GUI AND TARGET orvanta_workflow)
  add_subdirectory(gui)
endif()
