# The upgrade sequence against a scripted manager, with the panel on the memory kit.
find_package(ZLIB REQUIRED)
qm4200_test(upgrade_sequence_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_sequence_test.cpp
  LIBS qm4200_upgrade_sequence qm4200_kit_memory ZLIB::ZLIB)
