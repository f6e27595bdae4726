# The console's formatting is plain C++ with no board access: the host
# build of it is compared with the host's C library over many values.
target_sources(test_${name} PRIVATE
  ${CMAKE_SOURCE_DIR}/board/ep73xx/src/consol_format.cpp
  ${CMAKE_SOURCE_DIR}/board/ep73xx/src/consol_digits.cpp)
target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/board/ep73xx/inc)
