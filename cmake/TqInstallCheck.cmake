# `cmake --install` copies what the build made; after ./run.sh, which builds
# only the program it runs, most programs do not exist yet. This rule runs
# before every other install rule and names what is missing and the command
# that builds it, instead of failing on the first absent file.
#
# tq_program_names: every sample and tool, each a folder of samples/ or tools/
# with its CMakeLists.txt and a program of the folder's name (tests/sdk checks
# the same programs); tools/common holds what the tools share, no program.
file(GLOB tq_program_dirs LIST_DIRECTORIES true
  ${PROJECT_SOURCE_DIR}/samples/* ${PROJECT_SOURCE_DIR}/tools/*)
set(tq_program_names "")
foreach(dir IN LISTS tq_program_dirs)
  if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL "${PROJECT_SOURCE_DIR}/tools/common")
    get_filename_component(name ${dir} NAME)
    list(APPEND tq_program_names ${name})
  endif()
endforeach()
set(tq_installed_programs camera_layout_check ${tq_program_names})
set(tq_installed_files "")
foreach(name IN LISTS tq_installed_programs ITEMS TqCameraApi)
  list(APPEND tq_installed_files "$<$<TARGET_EXISTS:${name}>:$<TARGET_FILE:${name}>>")
endforeach()
install(CODE "
  set(missing \"\")
  foreach(built IN ITEMS ${tq_installed_files})
    if(NOT EXISTS \"\${built}\")
      list(APPEND missing \"\${built}\")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing \"\\n  \" missing_lines)
    message(FATAL_ERROR \"Not built yet:\\n  \${missing_lines}\\n\"
      \"Build everything first, then install again:\\n  cmake --build ${PROJECT_BINARY_DIR} -j\")
  endif()
")
