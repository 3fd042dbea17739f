# Run as a script: does what a user does with one sample. Installs the camera
# library into WORK_DIR/prefix, copies samples/frame_poll/ and support/ into a
# project of their own with user_project.cmake (at most ten lines) as its
# CMakeLists.txt, builds it against the installed library with
# find_package(TqCameraApi), and runs it against the virtual camera.
file(REMOVE_RECURSE ${WORK_DIR})

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 600)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
         --component camera_api)

set(project ${WORK_DIR}/project)
file(COPY ${SOURCE_DIR}/samples/frame_poll ${SOURCE_DIR}/support DESTINATION ${project})
configure_file(${CMAKE_CURRENT_LIST_DIR}/user_project.cmake ${project}/CMakeLists.txt COPYONLY)
file(STRINGS ${project}/CMakeLists.txt project_lines)
list(LENGTH project_lines project_line_count)
if(project_line_count GREATER 10)
  message(FATAL_ERROR "the user's CMake file has ${project_line_count} lines, more than ten")
endif()

# Configured as README says a user does: the prefix named, no build type.
run_step("configure" ${CMAKE_COMMAND} -S ${project} -B ${WORK_DIR}/build -G ${GENERATOR}
         -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
run_step("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The watcher takes a key a second: 'x' while the program waits its first
# second, then 's' held for the second after it (snapshots), then 'q'.
set(run_dir ${WORK_DIR}/run)
file(MAKE_DIRECTORY ${run_dir})
file(WRITE ${run_dir}/keys "xs\nq")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=VCAM_SCENARIO --unset=DISPLAY VCAM_STRICT=1
          VCAM_CALL_LOG=${run_dir}/calls.log QT_QPA_PLATFORM=offscreen ${WORK_DIR}/build/frame_poll
  WORKING_DIRECTORY ${run_dir}
  INPUT_FILE ${run_dir}/keys
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the copied frame_poll ended with ${status}:\n${out}\n${err}")
endif()
foreach(expected "call api version: " "device_info\nid: " "depth_sensor_time:" "rgb_sensor_time:")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the copied frame_poll did not print \"${expected}\":\n${out}")
  endif()
endforeach()
foreach(snapshot depth.pgm rgb.png xyz.pcd)
  if(NOT EXISTS ${run_dir}/${snapshot})
    message(FATAL_ERROR "the copied frame_poll wrote no ${snapshot}")
  endif()
endforeach()
file(READ ${run_dir}/calls.log calls)
if(NOT calls MATCHES "DcStopStream[^\n]*\n(.*\n)?DcCloseDevice")
  message(FATAL_ERROR "the copied frame_poll did not stop and close the camera:\n${calls}")
endif()
message(STATUS "the copied frame_poll built against the installed library and ran")
