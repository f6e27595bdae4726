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

# The workload of bench/workload/ for ARM and for Thumb (-O2): an ELF for
# QEMU and the same bytes as a flat image for our engines (with -g: the
# coverage row of bench_probe_bench reads its lines).
if(MERIDOX_ARM_GCC AND TARGET bench_cpu_bench)
  find_program(MERIDOX_ARM_OBJCOPY arm-none-eabi-objcopy)
  set(workload_dir ${CMAKE_CURRENT_LIST_DIR}/../workload)
  set(workloads)
  foreach(isa arm thumb)
    set(elf ${CMAKE_BINARY_DIR}/bench/workload_${isa}.elf)
    add_custom_command(OUTPUT ${elf} ${CMAKE_BINARY_DIR}/bench/workload_${isa}.bin
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bench
      COMMAND ${MERIDOX_ARM_GCC} -mcpu=arm7tdmi -m${isa} -mthumb-interwork -O2 -g -ffreestanding
              -fno-tree-loop-distribute-patterns -nostdlib -nostartfiles -Wl,-Ttext=0x10000
              -Wl,--no-warn-rwx-segments ${workload_dir}/start.S ${workload_dir}/workload.c -lgcc -o ${elf}
      COMMAND ${MERIDOX_ARM_OBJCOPY} -O binary ${elf} ${CMAKE_BINARY_DIR}/bench/workload_${isa}.bin
      DEPENDS ${workload_dir}/start.S ${workload_dir}/workload.c
      COMMENT "Benchmark workload for ${isa}")
    list(APPEND workloads ${elf})
  endforeach()
  add_custom_target(bench_workload_images ALL DEPENDS ${workloads})
  add_dependencies(bench_cpu_bench bench_workload_images)
endif()
