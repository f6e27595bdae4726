# The engine comparison runs the instruction streams of the differential
# test against the interpreter (its generators, without the oracle).
target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpu_diff/arm_gen.cpp
                                    ${CMAKE_SOURCE_DIR}/tests/cpu_diff/thumb_gen.cpp)
target_compile_options(test_${name} PRIVATE -Wno-missing-field-initializers)
