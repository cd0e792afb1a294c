# The manager's link: frames and the exchange, the discovery cycle, the commands.
add_library(qm4200_manager_link
  ${CMAKE_CURRENT_LIST_DIR}/manager_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manager_commands.cpp)
target_link_libraries(qm4200_manager_link PUBLIC qm4200_core)
target_link_libraries(qm4200_manager INTERFACE qm4200_manager_link)
