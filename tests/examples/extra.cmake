# The kit test configures and builds a project of its own with this CMake.
target_compile_definitions(test_${name} PRIVATE MERIDOX_CMAKE="${CMAKE_COMMAND}")
