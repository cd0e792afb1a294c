# The upgrade sequence: the manager pass, the programming run and the status
# flag cells, on the manager's link and the packages.
add_library(qm4200_upgrade_sequence STATIC ${CMAKE_CURRENT_LIST_DIR}/upgrade_sequence.cpp)
target_link_libraries(qm4200_upgrade_sequence PUBLIC qm4200_manager_link qm4200_packages)
target_link_libraries(qm4200_manager INTERFACE qm4200_upgrade_sequence)
