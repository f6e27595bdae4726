# The image with its initialised data linked in place (rwinplace.ld). Built
# like every test image but without a flat binary: its two parts lie 50 MiB
# apart, so only the ELF file is loaded.
file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
meridox_objects(${name}_board ${dir})
add_executable(${name} ${srcs} $<TARGET_OBJECTS:${name}_board>)
target_include_directories(${name} PRIVATE ${dir} ${ROOT}/app/inc
  ${ROOT}/board/ep73xx/inc ${ROOT}/board/common/inc ${ROOT}/source)
target_compile_options(${name} PRIVATE ${COMMON_FLAGS}
  $<$<COMPILE_LANGUAGE:CXX>:${CXX_ONLY_FLAGS} -std=c++17>)
set_target_properties(${name} PROPERTIES SUFFIX ".elf"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests LINK_DEPENDS ${dir}/rwinplace.ld)
target_link_options(${name} PRIVATE ${CPU_FLAGS} -nostartfiles -Wl,--gc-sections
  -T${dir}/rwinplace.ld -Wl,-Map=${CMAKE_BINARY_DIR}/tests/${name}.map)
