# A standalone image for the emulator program's tests: its own start-up
# code and linker script, no board support, no kernel, no C library. It
# greets on UART1 and echoes every byte it receives there, by polling.
add_executable(${name} ${dir}/startup.S ${dir}/host_echo.c)
target_include_directories(${name} PRIVATE ${dir} ${ROOT}/board/ep73xx/inc)
target_compile_options(${name} PRIVATE ${CPU_FLAGS} -O2 -g -ffreestanding -fno-builtin -Wall -Wextra)
target_link_options(${name} PRIVATE ${CPU_FLAGS} -nostdlib -nostartfiles
  -T${dir}/host_echo.ld -Wl,-Map=${CMAKE_BINARY_DIR}/tests/${name}.map)
set_target_properties(${name} PROPERTIES SUFFIX ".elf"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests LINK_DEPENDS ${dir}/host_echo.ld)
# The same image as a raw binary, for loading with --binary.
add_custom_command(TARGET ${name} POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary ${CMAKE_BINARY_DIR}/tests/${name}.elf
          ${CMAKE_BINARY_DIR}/tests/${name}.bin
  VERBATIM)
