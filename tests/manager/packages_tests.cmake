# The packages: the member reader, the package list, the manifests (one of its
# tests reads the menu from a second thread), and random package bytes.
find_package(ZLIB REQUIRED)
qm4200_test(packages_tests THREADS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/package_list_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cpp
  LIBS qm4200_packages ZLIB::ZLIB)
qm4200_test(packages_fuzz_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_fuzz_test.cpp
  LIBS qm4200_packages ZLIB::ZLIB)
