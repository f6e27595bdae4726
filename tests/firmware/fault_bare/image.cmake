# A standalone image without board support or kernel, linked as host_echo
# is: its vector block sends every exception to a branch to itself, and
# its program loads from an address where the board has no device.
add_executable(${name} ${dir}/startup.S ${dir}/fault_bare.c)
target_include_directories(${name} PRIVATE ${ROOT}/board/ep73xx/inc)
target_compile_options(${name} PRIVATE ${CPU_FLAGS} -O2 -g -ffreestanding -fno-builtin -Wall -Wextra)
target_link_options(${name} PRIVATE ${CPU_FLAGS} -nostdlib -nostartfiles
  -T${ROOT}/tests/firmware/host_echo/host_echo.ld -Wl,-e,bare_reset)
set_target_properties(${name} PROPERTIES SUFFIX ".elf"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests LINK_DEPENDS ${ROOT}/tests/firmware/host_echo/host_echo.ld)
