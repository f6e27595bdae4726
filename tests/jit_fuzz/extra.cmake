# The JIT's differential fuzz driver, built once more with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, with the core and its
# translator (asmjit). Uses the compiler check of tests/cpu_fuzz; without
# clang, its runtimes or the translator the sanitized run is skipped.
set(jit_fuzz_bin "")
if(MERIDOX_CLANGXX AND MERIDOX_LIBFUZZER_OK AND MERIDOX_JIT)
  file(GLOB jit_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emulator/cpu/*.cpp
       ${CMAKE_SOURCE_DIR}/emulator/cpu/jit/*.cpp)
  list(FILTER jit_fuzz_sources EXCLUDE REGEX "jit_none\\.cpp$")
  file(GLOB jit_fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emulator/cpu/*.h
       ${CMAKE_SOURCE_DIR}/emulator/cpu/jit/*.h ${CMAKE_SOURCE_DIR}/tests/common/state_diff.h)
  set(jit_fuzz_flags -std=c++20 -O1 -g -fno-omit-frame-pointer
      -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -I${CMAKE_SOURCE_DIR}/emulator -I${CMAKE_SOURCE_DIR}/tests)
  set(jit_fuzz_objects "")
  foreach(src ${jit_fuzz_sources} ${dir}/jit_fuzz_driver.cpp)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${CMAKE_BINARY_DIR}/jit_fuzz.dir/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/jit_fuzz.dir
      COMMAND ${MERIDOX_CLANGXX} ${jit_fuzz_flags} -fsanitize=fuzzer-no-link -c ${src} -o ${obj}
      DEPENDS ${src} ${jit_fuzz_headers}
      COMMENT "clang++ (fuzzer) ${stem}.cpp" VERBATIM)
    list(APPEND jit_fuzz_objects ${obj})
  endforeach()
  set(jit_fuzz_bin ${CMAKE_BINARY_DIR}/bin/jit_fuzz)
  add_custom_command(OUTPUT ${jit_fuzz_bin}
    COMMAND ${MERIDOX_CLANGXX} ${jit_fuzz_flags} -fsanitize=fuzzer ${jit_fuzz_objects} -lasmjit -o ${jit_fuzz_bin}
    DEPENDS ${jit_fuzz_objects}
    COMMENT "Linking the JIT's fuzzer bin/jit_fuzz" VERBATIM)
  add_custom_target(jit_fuzz DEPENDS ${jit_fuzz_bin})
  add_dependencies(test_${name} jit_fuzz)
endif()
target_compile_definitions(test_${name} PRIVATE JIT_FUZZ_BIN="${jit_fuzz_bin}")
