# Package file of the MERIDOX application kit, for find_package(Meridox)
# with Meridox_DIR set to this directory. It gives meridox_add_application.
set(Meridox_VERSION 1.11)
include(${CMAKE_CURRENT_LIST_DIR}/meridox.cmake)
