# The MERIDOX application kit: one function that makes a board image of an
# application. Included by this tree's firmware build and, through
# MeridoxConfig.cmake, by a project of its own:
#
#   find_package(Meridox REQUIRED)        # -DMeridox_DIR=<tree>/firmware
#   meridox_add_application(blink SOURCES blink.cpp CONFIG_DIR inc)
#
# The project must be configured with the cross toolchain of
# arm-none-eabi.cmake (CMAKE_TOOLCHAIN_FILE) and enable C, CXX and ASM.
include_guard(GLOBAL)

get_filename_component(MERIDOX_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(MERIDOX_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/meridox.ld)

if(NOT CMAKE_CXX_COMPILER MATCHES "arm-none-eabi")
  message(FATAL_ERROR "MERIDOX: ${CMAKE_CXX_COMPILER} is no ARM cross compiler; configure with "
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake")
endif()

set(MERIDOX_CPU_FLAGS -mcpu=arm7tdmi -marm -mlittle-endian)
set(MERIDOX_COMMON_FLAGS ${MERIDOX_CPU_FLAGS} -O2 -g -ffunction-sections -fdata-sections
  -Wall -Wextra -fno-builtin-printf)
set(MERIDOX_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -std=c++17)

file(GLOB MERIDOX_BOARD_SOURCES CONFIGURE_DEPENDS
  ${MERIDOX_ROOT}/board/ep73xx/src/*.S ${MERIDOX_ROOT}/board/ep73xx/src/*.cpp
  ${MERIDOX_ROOT}/board/common/src/*.S ${MERIDOX_ROOT}/board/common/src/*.cpp
  ${MERIDOX_ROOT}/source/ucos_ii.cpp)   # the kernel's one unit; it includes its family files

# Include path of an application and of its copy of the board support: its
# own headers first (os_cfg.h among them), the demonstration's os_cfg.h as
# the fallback, then the board, the port and the kernel.
function(_meridox_include_and_flags target config_dir)
  target_include_directories(${target} PRIVATE ${config_dir} ${MERIDOX_ROOT}/app/inc
    ${MERIDOX_ROOT}/board/ep73xx/inc ${MERIDOX_ROOT}/board/common/inc ${MERIDOX_ROOT}/source)
  target_compile_options(${target} PRIVATE ${MERIDOX_COMMON_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${MERIDOX_CXX_FLAGS}>)
endfunction()

# meridox_add_application(NAME SOURCES file... [CONFIG_DIR dir]
#                         [OUTPUT_DIR dir] [LINKER_SCRIPT file] [RW_IN_PLACE])
#
# Links the sources with the board services, the kernel's port and the kernel
# into NAME.elf, with NAME.bin (the flat image), NAME.map and NAME.size
# beside it. The sources define APP_vMain.
#   CONFIG_DIR     the application's headers, first on the include path of
#                  the application and of the board support: its os_cfg.h
#                  sets the task and event limits (default: the current
#                  source directory; without an os_cfg.h there the
#                  demonstration's is taken)
#   OUTPUT_DIR     where the files go (default: CMAKE_RUNTIME_OUTPUT_DIRECTORY,
#                  else the current binary directory)
#   LINKER_SCRIPT  another linker script (default: firmware/meridox.ld)
#   RW_IN_PLACE    load the initial values of the data straight at their
#                  run-time place (no copy at reset); such an image has no
#                  flat binary, its two parts lying 50 MiB apart
function(meridox_add_application name)
  cmake_parse_arguments(APP "RW_IN_PLACE" "CONFIG_DIR;OUTPUT_DIR;LINKER_SCRIPT" "SOURCES" ${ARGN})
  if(NOT APP_SOURCES)
    message(FATAL_ERROR "meridox_add_application(${name}): no SOURCES given")
  endif()
  if(NOT APP_CONFIG_DIR)
    set(APP_CONFIG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(APP_CONFIG_DIR ${APP_CONFIG_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT APP_LINKER_SCRIPT)
    set(APP_LINKER_SCRIPT ${MERIDOX_LINKER_SCRIPT})
  endif()
  if(NOT APP_OUTPUT_DIR)
    if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
      set(APP_OUTPUT_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    else()
      set(APP_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
    endif()
  endif()
  set(out ${APP_OUTPUT_DIR}/${name})

  # The board support is compiled once per application: the kernel's table
  # sizes come from the application's os_cfg.h.
  add_library(${name}_board OBJECT ${MERIDOX_BOARD_SOURCES})
  _meridox_include_and_flags(${name}_board ${APP_CONFIG_DIR})
  # The kernel's globals stay in shared sections, so that the compiler
  # reaches them from one base address (section anchors) instead of one
  # literal each.
  set_source_files_properties(${MERIDOX_ROOT}/source/ucos_ii.cpp TARGET_DIRECTORY ${name}_board
    PROPERTIES COMPILE_OPTIONS "-fno-data-sections;-fno-partial-inlining")

  add_executable(${name} ${APP_SOURCES} $<TARGET_OBJECTS:${name}_board>)
  _meridox_include_and_flags(${name} ${APP_CONFIG_DIR})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf"
    RUNTIME_OUTPUT_DIRECTORY ${APP_OUTPUT_DIR} LINK_DEPENDS ${APP_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE ${MERIDOX_CPU_FLAGS} -nostartfiles
    --specs=nano.specs -Wl,--gc-sections
    -T${APP_LINKER_SCRIPT} -Wl,-Map=${out}.map)
  if(APP_RW_IN_PLACE)
    target_link_options(${name} PRIVATE -Wl,--defsym=RW_IN_PLACE=1)
  else()
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary ${out}.elf ${out}.bin
      VERBATIM)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_SIZE} -A -x ${out}.elf > ${out}.size
    VERBATIM)
endfunction()
