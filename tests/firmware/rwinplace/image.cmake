# The image with its initialised data linked in place: the loader puts the
# initial values straight at 0x06000200 and the reset path copies nothing.
file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
meridox_image(${name} ${CMAKE_BINARY_DIR}/tests ${dir} SOURCES ${srcs} RW_IN_PLACE)
