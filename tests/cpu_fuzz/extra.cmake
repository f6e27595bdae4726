# The core's sources and the fuzz driver, built once more with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer. Without clang
# or its runtimes the sanitized run is skipped (CPU_FUZZ_BIN is empty).
set(cpu_fuzz_bin "")
find_program(MERIDOX_CLANGXX NAMES clang++ clang++-14)
if(MERIDOX_CLANGXX AND NOT DEFINED MERIDOX_LIBFUZZER_OK)
  set(probe ${CMAKE_BINARY_DIR}/cpu_fuzz_probe.cpp)
  file(WRITE ${probe} "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${MERIDOX_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe} -o ${CMAKE_BINARY_DIR}/cpu_fuzz_probe
    RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(probe_rc EQUAL 0)
    set(MERIDOX_LIBFUZZER_OK TRUE CACHE INTERNAL "clang++ links libFuzzer with ASan and UBSan")
  else()
    set(MERIDOX_LIBFUZZER_OK FALSE CACHE INTERNAL "clang++ links libFuzzer with ASan and UBSan")
    message(STATUS "test_cpu_fuzz: clang++ cannot link libFuzzer with the sanitizers; the sanitized run will skip")
  endif()
endif()

if(MERIDOX_CLANGXX AND MERIDOX_LIBFUZZER_OK)
  file(GLOB fuzz_core_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emulator/cpu/*.cpp)
  file(GLOB fuzz_core_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emulator/cpu/*.h)
  # the core without its translator (the fuzzer drives the interpreter)
  list(APPEND fuzz_core_sources ${CMAKE_SOURCE_DIR}/emulator/cpu/jit/jit_none.cpp)
  set(fuzz_flags -std=c++20 -O1 -g -fno-omit-frame-pointer
      -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -I${CMAKE_SOURCE_DIR}/emulator)
  set(fuzz_objects "")
  foreach(src ${fuzz_core_sources} ${dir}/fuzz_driver.cpp)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${CMAKE_BINARY_DIR}/cpu_fuzz.dir/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/cpu_fuzz.dir
      COMMAND ${MERIDOX_CLANGXX} ${fuzz_flags} -fsanitize=fuzzer-no-link -c ${src} -o ${obj}
      DEPENDS ${src} ${fuzz_core_headers}
      COMMENT "clang++ (fuzzer) ${stem}.cpp" VERBATIM)
    list(APPEND fuzz_objects ${obj})
  endforeach()
  set(cpu_fuzz_bin ${CMAKE_BINARY_DIR}/bin/cpu_fuzz)
  add_custom_command(OUTPUT ${cpu_fuzz_bin}
    COMMAND ${MERIDOX_CLANGXX} ${fuzz_flags} -fsanitize=fuzzer ${fuzz_objects} -o ${cpu_fuzz_bin}
    DEPENDS ${fuzz_objects}
    COMMENT "Linking the core's fuzzer bin/cpu_fuzz" VERBATIM)
  add_custom_target(cpu_fuzz DEPENDS ${cpu_fuzz_bin})
  add_dependencies(test_${name} cpu_fuzz)
endif()
target_compile_definitions(test_${name} PRIVATE CPU_FUZZ_BIN="${cpu_fuzz_bin}")
