# CLI11, the options library of the three programs: Debian's libcli11-dev, one
# folder of headers. The target qm4200_cli11 puts only that folder on the
# include path, through a generated folder holding a link named CLI to it, so
# a cross build (mingw) gets CLI11 and none of the host's other headers.
set(QM4200_CLI11_DIR /usr/include/CLI CACHE PATH "The folder holding CLI11's CLI.hpp")
if(NOT EXISTS ${QM4200_CLI11_DIR}/CLI.hpp)
  message(FATAL_ERROR "CLI11 not found in ${QM4200_CLI11_DIR}: "
                      "scripts/install-deps.sh installs it (libcli11-dev)")
endif()
set(QM4200_CLI11_INCLUDE ${PROJECT_BINARY_DIR}/generated/cli11)
file(MAKE_DIRECTORY ${QM4200_CLI11_INCLUDE})
file(CREATE_LINK ${QM4200_CLI11_DIR} ${QM4200_CLI11_INCLUDE}/CLI SYMBOLIC)
add_library(qm4200_cli11 INTERFACE)
target_include_directories(qm4200_cli11 SYSTEM INTERFACE ${QM4200_CLI11_INCLUDE})

# The programs' option reader on CLI11 (src/app/option_reader.h), for
# qm4200-cli, the window program and the simulator alike.
add_library(qm4200_option_reader STATIC ${PROJECT_SOURCE_DIR}/src/app/option_reader.cpp)
target_include_directories(qm4200_option_reader PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qm4200_option_reader PRIVATE qm4200_cli11)
