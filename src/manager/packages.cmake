# The firmware packages: the list of "*.zip" files, the reader of stored members
# (CRC-32 from zlib) and the manifests.
find_package(ZLIB REQUIRED)
add_library(qm4200_packages STATIC
  ${CMAKE_CURRENT_LIST_DIR}/zip_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packages.cpp)
target_link_libraries(qm4200_packages PUBLIC qm4200_core PRIVATE ZLIB::ZLIB)
target_link_libraries(qm4200_manager INTERFACE qm4200_packages)
