# The coverage test's image: a few lines of assembly whose counts are known
# one by one, and two C functions, one called twice and one never. No
# board support, no kernel, no C library; it ends in a loop that the idle
# fast-forward skips.
add_executable(${name} ${dir}/cover.S ${dir}/cover_c.c)
target_include_directories(${name} PRIVATE ${ROOT}/board/ep73xx/inc)
target_compile_options(${name} PRIVATE ${CPU_FLAGS} -O0 -g -ffreestanding -fno-builtin -Wall -Wextra)
target_link_options(${name} PRIVATE ${CPU_FLAGS} -nostdlib -nostartfiles
  -T${dir}/cover.ld -Wl,-Map=${CMAKE_BINARY_DIR}/tests/${name}.map)
set_target_properties(${name} PROPERTIES SUFFIX ".elf"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests LINK_DEPENDS ${dir}/cover.ld)
