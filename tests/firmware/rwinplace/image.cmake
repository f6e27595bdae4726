# The image with its initialised data linked in place: the loader puts the
# initial values straight at 0x06000200 and the reset path copies nothing.
file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
meridox_add_application(${name} SOURCES ${srcs} CONFIG_DIR ${dir}
  OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests RW_IN_PLACE)
