# The desktop program's verification-code dialog (Qt).
if(ORVANTA_BUILD_GUI AND TARGET orvanta_engine)
  add_subdirectory(gui)
endif()
