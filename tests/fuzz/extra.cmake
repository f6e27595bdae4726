# The fuzz targets built once more with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer: one program per target, from the
# emulator's sources (the core, the board, the kernel probes, the GDB
# server). Uses the compiler check of tests/cpu_fuzz; without clang or its
# runtimes the runs are skipped.
if(MERIDOX_CLANGXX AND MERIDOX_LIBFUZZER_OK)
  file(GLOB fuzz_emu_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/emulator/cpu/*.cpp ${CMAKE_SOURCE_DIR}/emulator/ep7312/*.cpp
    ${CMAKE_SOURCE_DIR}/emulator/board/*.cpp ${CMAKE_SOURCE_DIR}/emulator/travel/*.cpp ${CMAKE_SOURCE_DIR}/emulator/probe/*.cpp
    ${CMAKE_SOURCE_DIR}/emulator/host/gdb_*.cpp)
  # the core without its translator (the JIT's setting runs as blocks here)
  list(APPEND fuzz_emu_sources ${CMAKE_SOURCE_DIR}/emulator/cpu/jit/jit_none.cpp)
  file(GLOB fuzz_emu_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emulator/*/*.h ${dir}/targets.h)
  set(fuzz_flags -std=c++20 -O1 -g -fno-omit-frame-pointer
      -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -I${CMAKE_SOURCE_DIR}/emulator ${LIBELF_CFLAGS} ${LIBDW_CFLAGS} ${CAPSTONE_CFLAGS}
      -DMERIDOX_FIRMWARE_DIR="${MERIDOX_FIRMWARE_DIR}")
  set(fuzz_objdir ${CMAKE_BINARY_DIR}/fuzz.dir)
  function(fuzz_compile src obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_objdir}
      COMMAND ${MERIDOX_CLANGXX} ${fuzz_flags} ${ARGN} -fsanitize=fuzzer-no-link -c ${src} -o ${obj}
      DEPENDS ${src} ${fuzz_emu_headers}
      COMMENT "clang++ (fuzzer) ${src}" VERBATIM)
  endfunction()
  set(fuzz_emu_objects "")
  foreach(src ${fuzz_emu_sources})
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(part ${src} DIRECTORY)
    get_filename_component(part ${part} NAME)
    set(obj ${fuzz_objdir}/${part}_${stem}.o)
    fuzz_compile(${src} ${obj})
    list(APPEND fuzz_emu_objects ${obj})
  endforeach()
  set(fuzz_targets "")
  foreach(target loader gdb board snapshot)
    fuzz_compile(${dir}/${target}_target.cpp ${fuzz_objdir}/${target}_target.o)
    fuzz_compile(${dir}/entry/libfuzzer_entry.cpp ${fuzz_objdir}/${target}_entry.o -DFUZZ_TARGET=fuzz::${target})
    set(bin ${CMAKE_BINARY_DIR}/bin/fuzz_${target})
    add_custom_command(OUTPUT ${bin}
      COMMAND ${MERIDOX_CLANGXX} ${fuzz_flags} -fsanitize=fuzzer ${fuzz_objdir}/${target}_target.o
              ${fuzz_objdir}/${target}_entry.o ${fuzz_emu_objects} ${LIBDW_LDFLAGS} ${LIBELF_LDFLAGS} ${CAPSTONE_LDFLAGS} -lz -pthread -o ${bin}
      DEPENDS ${fuzz_objdir}/${target}_target.o ${fuzz_objdir}/${target}_entry.o ${fuzz_emu_objects}
      COMMENT "Linking the fuzzer bin/fuzz_${target}" VERBATIM)
    list(APPEND fuzz_targets ${bin})
    string(TOUPPER ${target} upper)
    target_compile_definitions(test_${name} PRIVATE FUZZ_${upper}_BIN="${bin}")
  endforeach()
  add_custom_target(fuzzers DEPENDS ${fuzz_targets})
  add_dependencies(test_${name} fuzzers)
else()
  target_compile_definitions(test_${name} PRIVATE FUZZ_LOADER_BIN="" FUZZ_GDB_BIN="" FUZZ_BOARD_BIN="" FUZZ_SNAPSHOT_BIN="")
endif()
