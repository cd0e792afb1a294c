# The manager's link: frames, discovery and commands on the scripted port.
qm4200_test(manager_link_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_frame_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/discovery_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/manager_commands_test.cpp
  LIBS qm4200_manager_link)
