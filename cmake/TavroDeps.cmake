# Dependencies that do not come with a CMake package of their own: the npm-shipped runtimes that
# scripts/setup unpacks into the deps cache. Debian libraries are found where they are used.

if(DEFINED ENV{TAVRO_DEPS_DIR})
  set(_tavro_deps_default "$ENV{TAVRO_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_tavro_deps_default "$ENV{XDG_CACHE_HOME}/tavro-deps")
else()
  set(_tavro_deps_default "$ENV{HOME}/.cache/tavro-deps")
endif()
set(TAVRO_DEPS_DIR "${_tavro_deps_default}" CACHE PATH "Where scripts/setup unpacks the npm-shipped runtimes")

set(TAVRO_ORT_DIR "${TAVRO_DEPS_DIR}/onnxruntime-1.29.0" CACHE PATH "ONNX Runtime (headers and library)")
set(TAVRO_SHERPA_DIR "${TAVRO_DEPS_DIR}/sherpa-onnx-1.13.8" CACHE PATH "sherpa-onnx C API library folder")
set(TAVRO_NAPI_DIR "${TAVRO_DEPS_DIR}/node-api-headers/package/include" CACHE PATH "Node-API headers")

if(EXISTS "${TAVRO_ORT_DIR}/lib/libonnxruntime.so")
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${TAVRO_ORT_DIR}/lib/libonnxruntime.so"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${TAVRO_ORT_DIR}/include")
else()
  message(FATAL_ERROR "ONNX Runtime not found in ${TAVRO_ORT_DIR}: run scripts/setup")
endif()

if(EXISTS "${TAVRO_SHERPA_DIR}/libsherpa-onnx-c-api.so" OR EXISTS "${TAVRO_SHERPA_DIR}/lib/libsherpa-onnx-c-api.so")
  if(EXISTS "${TAVRO_SHERPA_DIR}/lib/libsherpa-onnx-c-api.so")
    set(TAVRO_SHERPA_LIBDIR "${TAVRO_SHERPA_DIR}/lib")
  else()
    set(TAVRO_SHERPA_LIBDIR "${TAVRO_SHERPA_DIR}")
  endif()
  add_library(sherpa::capi SHARED IMPORTED GLOBAL)
  set_target_properties(sherpa::capi PROPERTIES
    IMPORTED_LOCATION "${TAVRO_SHERPA_LIBDIR}/libsherpa-onnx-c-api.so"
    IMPORTED_NO_SONAME ON)
  # The ONNX Runtime sherpa-onnx runs on, for a program that must run a model itself in the same
  # process (whospoke): that program links this one, never the other build. Declarations come from
  # the other build's headers; callers ask for an interface version this runtime offers.
  add_library(sherpa::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(sherpa::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${TAVRO_SHERPA_LIBDIR}/libonnxruntime.so"
    IMPORTED_SONAME "libonnxruntime.so"
    INTERFACE_INCLUDE_DIRECTORIES "${TAVRO_ORT_DIR}/include")
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(TAVRO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TAVRO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The interpreter that has python3-onnx and numpy (the first python3 on PATH may not).
find_program(TAVRO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TAVRO_PYTHON)
  find_program(TAVRO_PYTHON python3)
endif()

# Single-threaded OpenBLAS (libopenblas-serial-dev), linked by its own path: the default libblas /
# libopenblas alternatives may point at the threaded build.
find_library(TAVRO_SERIAL_OPENBLAS openblas PATHS /usr/lib/x86_64-linux-gnu/openblas-serial /usr/lib/aarch64-linux-gnu/openblas-serial
  NO_DEFAULT_PATH)
find_path(TAVRO_SERIAL_OPENBLAS_INCLUDE cblas.h PATHS /usr/include/x86_64-linux-gnu/openblas-serial
  /usr/include/aarch64-linux-gnu/openblas-serial NO_DEFAULT_PATH)
if(NOT TAVRO_SERIAL_OPENBLAS OR NOT TAVRO_SERIAL_OPENBLAS_INCLUDE)
  message(FATAL_ERROR "single-threaded OpenBLAS not found: run scripts/setup (libopenblas-serial-dev)")
endif()
add_library(tavro::blas SHARED IMPORTED GLOBAL)
set_target_properties(tavro::blas PROPERTIES
  IMPORTED_LOCATION "${TAVRO_SERIAL_OPENBLAS}"
  IMPORTED_SONAME "libopenblas.so.0"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRO_SERIAL_OPENBLAS_INCLUDE}")
