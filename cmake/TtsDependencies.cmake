# Every dependency is a Debian package installed by scripts/setup.
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(gflags REQUIRED)
find_package(glog REQUIRED)
find_package(utf8cpp REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
if(TTS_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# OpenFst ships neither a CMake config nor a pkg-config file.
find_path(OPENFST_INCLUDE_DIR fst/fstlib.h REQUIRED)
find_library(OPENFST_LIBRARY fst REQUIRED)
if(NOT TARGET OpenFst::fst)
  add_library(OpenFst::fst UNKNOWN IMPORTED)
  set_target_properties(OpenFst::fst PROPERTIES
    IMPORTED_LOCATION ${OPENFST_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OPENFST_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Debian's python3 sees Debian's numpy and torch; another python3 on PATH may not.
set(TTS_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy and torch")
