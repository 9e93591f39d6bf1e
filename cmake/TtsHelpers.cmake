# Warnings are errors in our own code; third-party headers come in as SYSTEM.
function(tts_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 reports its own AVX-512 intrinsics (avx512fintrin.h, inlined by
  # Eigen) as (maybe) uninitialized: GCC bug 105593, fixed in GCC 13.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-uninitialized)
  endif()
endfunction()

# One test executable per tests/<dir>/test_*.cpp (or the given PATTERN), so a
# broken test file only breaks its own binary. Files matching EXCLUDE (a
# regular expression on the file name) are skipped.
# Each test is labelled with its directory's name; PROPERTIES adds test
# properties (name value ...) to every test.
# Usage: tts_add_tests(LIBS lib1 ... [PATTERN glob] [EXCLUDE regex] [PROPERTIES ...])
function(tts_add_tests)
  cmake_parse_arguments(ARG "" "PATTERN;EXCLUDE" "LIBS;PROPERTIES" ${ARGN})
  if(NOT ARG_PATTERN)
    set(ARG_PATTERN test_*.cpp)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PATTERN})
  if(ARG_EXCLUDE)
    list(FILTER test_sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(target ${dir}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE
      TTS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TTS_BINARY_DIR="${PROJECT_BINARY_DIR}")
    tts_warnings(${target})
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS ${dir} ${ARG_PROPERTIES}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# tts_program_path(<var> <target>): the path at which tests run the program
# <target>. In a cross build the kernel cannot run it, so this is a host
# script in <build>/emulated/ that runs it through CMAKE_CROSSCOMPILING_EMULATOR.
function(tts_program_path var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(wrapper ${PROJECT_BINARY_DIR}/emulated/${target})
  set(${var} ${wrapper} PARENT_SCOPE)
  get_property(written GLOBAL PROPERTY TTS_EMULATED_PROGRAMS)
  if(target IN_LIST written)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TTS_EMULATED_PROGRAMS ${target})
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" emulator)
  file(GENERATE OUTPUT ${wrapper}
    CONTENT "#!/bin/sh\nexec '${emulator}' '$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
endfunction()
