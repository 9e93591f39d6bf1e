# Configures the main tree as where ROS 2 is installed, against an "installed"
# rclcpp and pellucor_protocol whose headers warn (the stand-in's headers
# behind a wrapper with an unused parameter), and compiles the node under our
# warnings-as-errors flags. Third-party include paths must be system ones.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DSTANDIN_INCLUDE=... -DPYTHON=... -P this file
foreach(var SOURCE_DIR WORK_DIR STANDIN_INCLUDE PYTHON)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${prefix}/include/rclcpp ${prefix}/share/rclcpp/cmake
     ${prefix}/share/pellucor_protocol/cmake)

file(WRITE ${prefix}/include/rclcpp/rclcpp.hpp "#pragma once
// Warns under -Wextra unless this directory is a system include path.
inline int installed_rclcpp_header(int unused) { return 0; }
#include \"${STANDIN_INCLUDE}/rclcpp/rclcpp.hpp\"
")
file(WRITE ${prefix}/share/rclcpp/cmake/rclcppConfig.cmake "
set(rclcpp_FOUND TRUE)
set(rclcpp_VERSION 16.0.0)
set(rclcpp_INCLUDE_DIRS ${prefix}/include ${STANDIN_INCLUDE})
set(rclcpp_LIBRARIES \"\")
")
execute_process(
  COMMAND ${PYTHON} ${STANDIN_INCLUDE}/../generate_interfaces.py pellucor_protocol
    ${prefix}/generated ${SOURCE_DIR}/pellucor_protocol/srv/Speak.srv
    ${SOURCE_DIR}/pellucor_protocol/msg/SpeakStatus.msg
  RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "cannot generate the interface types")
endif()
file(APPEND ${prefix}/generated/pellucor_protocol/msg/speak_status.hpp
  "inline int installed_interface_header(int unused) { return 0; }\n")
file(WRITE ${prefix}/share/pellucor_protocol/cmake/pellucor_protocolConfig.cmake "
set(pellucor_protocol_FOUND TRUE)
set(pellucor_protocol_INCLUDE_DIRS ${prefix}/generated)
set(pellucor_protocol_LIBRARIES \"\")
")

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G "Unix Makefiles"
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Debug -DTTS_BUILD_TESTS=OFF -DTTS_NATIVE=OFF
  OUTPUT_VARIABLE configure_output ERROR_VARIABLE configure_output RESULT_VARIABLE configured)
if(NOT configured EQUAL 0 OR NOT configure_output MATCHES "tts_node: building against rclcpp")
  message(FATAL_ERROR "configuring against the installed rclcpp failed:\n${configure_output}")
endif()
# The node's source that includes both rclcpp and the interface types.
execute_process(
  COMMAND make -C ${WORK_DIR}/build/src/tts tts.cpp.o
  OUTPUT_VARIABLE build_output ERROR_VARIABLE build_output RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the node does not build with warnings in ROS's headers:\n${build_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
