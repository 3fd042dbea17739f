# Building against a maker's SDK folder instead of the virtual camera:
#   TQ_CAMERA_SDK_DIR/include/TqCameraApi.h   the maker's header
#   TQ_CAMERA_SDK_DIR/lib/libTqCameraApi.so   the maker's library
#
# tq_check_camera_layout(<include dir>) compiles camera/layout_check.cpp
# against the header in <include dir> and stops the configuration, naming
# every record field or constant that differs from what the programs rely on.
# tq_import_camera_sdk(<sdk dir>) checks the folder and defines camera::api
# over the maker's library, linked by name.

function(tq_check_camera_layout include_dir)
  # Compiled only: the library itself is not needed to read the header.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(layout_matches
    SOURCES ${PROJECT_SOURCE_DIR}/camera/layout_check.cpp
    NO_CACHE
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${include_dir}"
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    OUTPUT_VARIABLE compile_output)
  if(layout_matches)
    message(STATUS "Camera header ${include_dir}/TqCameraApi.h: every record and constant matches")
    return()
  endif()
  # One line per failed assertion: "static assertion failed: <record.field>: ...".
  string(REGEX MATCHALL "static assertion failed: [^\r\n]*" failures "${compile_output}")
  list(REMOVE_DUPLICATES failures)
  if(failures)
    list(TRANSFORM failures REPLACE "^static assertion failed: " "  ")
    list(JOIN failures "\n" failure_lines)
    message(FATAL_ERROR
      "The camera library's header ${include_dir}/TqCameraApi.h does not match the "
      "records the programs were written for:\n${failure_lines}\n"
      "This SDK version is not the one these samples read; the programs would misread its records.")
  endif()
  message(FATAL_ERROR
    "The camera library's header ${include_dir}/TqCameraApi.h does not compile with the "
    "programs' layout check:\n${compile_output}")
endfunction()

function(tq_import_camera_sdk sdk_dir)
  set(header ${sdk_dir}/include/TqCameraApi.h)
  set(library ${sdk_dir}/lib/libTqCameraApi.so)
  foreach(required IN ITEMS ${header} ${library})
    if(NOT EXISTS ${required})
      message(FATAL_ERROR
        "TQ_CAMERA_SDK_DIR=${sdk_dir} lacks a file the build needs:\n  ${required} is missing\n"
        "The SDK folder holds include/TqCameraApi.h and lib/libTqCameraApi.so.")
    endif()
  endforeach()
  # A changed header or library configures again, and so is checked again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header} ${library})
  tq_check_camera_layout(${sdk_dir}/include)

  # Linked by name (-lTqCameraApi), never by path: NEEDED holds the library's
  # SONAME or, when it has none, its plain file name, so the programs move
  # freely and LD_LIBRARY_PATH still chooses the library at run time.
  add_library(TqCameraApi SHARED IMPORTED GLOBAL)
  set_target_properties(TqCameraApi PROPERTIES
    IMPORTED_LOCATION ${library}
    IMPORTED_NO_SONAME TRUE
    INTERFACE_LINK_LIBRARIES camera_headers)
  add_library(camera::api ALIAS TqCameraApi)
endfunction()
