# `format` rewrites our sources with the repository's .clang-format;
# `check-format` fails when a file differs from it.
find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)
if(CLANG_FORMAT_EXE)
  file(GLOB_RECURSE TQ_FORMAT_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/camera/*.h ${PROJECT_SOURCE_DIR}/camera/*.cpp
    ${PROJECT_SOURCE_DIR}/support/*.h ${PROJECT_SOURCE_DIR}/support/*.cpp
    ${PROJECT_SOURCE_DIR}/virtual_camera/*.h ${PROJECT_SOURCE_DIR}/virtual_camera/*.cpp
    ${PROJECT_SOURCE_DIR}/samples/*.h ${PROJECT_SOURCE_DIR}/samples/*.cpp
    ${PROJECT_SOURCE_DIR}/recording/*.h ${PROJECT_SOURCE_DIR}/recording/*.cpp
    ${PROJECT_SOURCE_DIR}/tools/*.h ${PROJECT_SOURCE_DIR}/tools/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp
    ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/bench/*.cpp)
  add_custom_target(format COMMAND ${CLANG_FORMAT_EXE} -i ${TQ_FORMAT_SOURCES})
  add_custom_target(check-format COMMAND ${CLANG_FORMAT_EXE} --dry-run --Werror ${TQ_FORMAT_SOURCES})
endif()
