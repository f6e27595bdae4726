# A standalone image: its own start-up code and linker script, no board
# support, no kernel, no C library. It talks over UART1 by polling and takes
# timer 1 interrupts through the IRQ vector that the boot code forwards.
add_executable(${name} ${dir}/startup.S ${dir}/bare_uart.c)
target_include_directories(${name} PRIVATE ${dir} ${ROOT}/board/ep73xx/inc)
target_compile_options(${name} PRIVATE ${CPU_FLAGS} -O2 -g -ffreestanding -fno-builtin -Wall -Wextra)
target_link_options(${name} PRIVATE ${CPU_FLAGS} -nostdlib -nostartfiles
  -T${dir}/bare_uart.ld -Wl,-Map=${CMAKE_BINARY_DIR}/tests/${name}.map)
set_target_properties(${name} PROPERTIES SUFFIX ".elf"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests LINK_DEPENDS ${dir}/bare_uart.ld)
