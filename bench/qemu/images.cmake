# QEMU's images of bench_cpu_bench's loops (bench/qemu/loops.S), built for
# its versatilepb board with the cross compiler when there is one; the
# benchmark runs them beside our engines when qemu-system-arm is installed.
find_program(MERIDOX_ARM_GCC arm-none-eabi-gcc)
if(MERIDOX_ARM_GCC AND TARGET bench_cpu_bench)
  set(images)
  foreach(loop 1 2 3)
    set(image ${CMAKE_BINARY_DIR}/bench/qemu_loop${loop}.elf)
    add_custom_command(OUTPUT ${image}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bench
      COMMAND ${MERIDOX_ARM_GCC} -mcpu=arm7tdmi -nostdlib -nostartfiles -x assembler-with-cpp
              -DLOOP=${loop} -Wl,-Ttext=0x10000 -Wl,--no-warn-rwx-segments
              ${CMAKE_CURRENT_LIST_DIR}/loops.S -o ${image}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/loops.S
      COMMENT "QEMU image of benchmark loop ${loop}")
    list(APPEND images ${image})
  endforeach()
  add_custom_target(bench_qemu_images ALL DEPENDS ${images})
  add_dependencies(bench_cpu_bench bench_qemu_images)
endif()
