# The differential test's oracle is the Unicorn engine (libunicorn-dev).
# Without it the test builds and reports itself skipped.
pkg_check_modules(UNICORN QUIET IMPORTED_TARGET unicorn)
if(UNICORN_FOUND)
  target_link_libraries(test_${name} PRIVATE PkgConfig::UNICORN)
else()
  find_library(UNICORN_LIBRARY unicorn)
  find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h)
  if(UNICORN_LIBRARY AND UNICORN_INCLUDE_DIR)
    target_link_libraries(test_${name} PRIVATE ${UNICORN_LIBRARY})
    target_include_directories(test_${name} PRIVATE ${UNICORN_INCLUDE_DIR})
  else()
    message(WARNING "test_cpu_diff: Unicorn not found (install libunicorn-dev); the test will skip")
    target_compile_definitions(test_${name} PRIVATE MERIDOX_NO_UNICORN)
  endif()
endif()
# The generators describe instructions with designated initializers that
# leave defaulted members out on purpose.
target_compile_options(test_${name} PRIVATE -Wno-missing-field-initializers)
