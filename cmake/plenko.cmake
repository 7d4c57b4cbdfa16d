# Build helpers shared by every folder: warnings for our own code, one test executable per folder,
# benchmarks, and protocol-buffer libraries.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)
find_package(absl REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# Generated schema headers live under one root so that imports and includes both use paths from
# the top of the tree ("dataservice/proto/status.pb.h").
set(PLENKO_PROTO_OUT ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${PLENKO_PROTO_OUT})

function(plenko_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# plenko_library(<target> SRCS <files...> DEPS <libs...>)
# A library of our own code; sources are given relative to the calling folder.
function(plenko_library target)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SRCS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  plenko_warnings(${target})
endfunction()

# plenko_test(<target> SRCS <files...> DEPS <libs...>)
# One GoogleTest executable per folder, registered with ctest under the same name. Tests filter
# with --gtest_filter; ctest runs each executable once to keep the test count of the build small.
function(plenko_test target)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SRCS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  plenko_warnings(${target})
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "GTEST_COLOR=no")
endfunction()

# plenko_benchmark(<name> SRCS <files...> DEPS <libs...>)
# Google Benchmark programs: built with the tree, never run by ctest.
function(plenko_benchmark name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: skipping ${name}")
    return()
  endif()
  add_executable(${name} ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  plenko_warnings(${name})
endfunction()

# plenko_proto_library(<target> PROTOS <files...> DEPS <proto libs...>)
# Compiles .proto files (paths relative to the calling folder, or absolute) with protoc, importing
# from the top of the tree, into one static library. A schema file must belong to exactly one such
# library: a generated file linked twice into one binary aborts at start ("File is already
# registered"). Generated headers are SYSTEM includes: they warn about deprecated enum values.
function(plenko_proto_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  if(NOT ARG_PROTOS)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} protobuf::libprotobuf)
    return()
  endif()
  set(all_abs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE)
    list(APPEND all_abs ${abs})
  endforeach()
  set(srcs)
  set(hdrs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(cc ${PLENKO_PROTO_OUT}/${stem}.pb.cc)
    set(h ${PLENKO_PROTO_OUT}/${stem}.pb.h)
    add_custom_command(
      OUTPUT ${cc} ${h}
      COMMAND protobuf::protoc
        --proto_path=${PROJECT_SOURCE_DIR}
        --proto_path=${Protobuf_INCLUDE_DIRS}
        --cpp_out=${PLENKO_PROTO_OUT}
        ${rel}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      # A file's generated code changes with the files it imports; depending on the whole library's
      # schemas is coarse but never stale.
      DEPENDS ${all_abs} protobuf::protoc
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND srcs ${cc})
    list(APPEND hdrs ${h})
  endforeach()
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} SYSTEM PUBLIC ${PLENKO_PROTO_OUT} ${Protobuf_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} protobuf::libprotobuf)
  # Generated code is not ours to keep warning-clean.
  target_compile_options(${target} PRIVATE -w)
endfunction()

# plenko_folder(<target> [DEPS <libs...>] [TEST_DEPS <libs...>] [EXCLUDE <regex>])
# The usual shape of a folder: every .cc of the folder that is not a test builds the library
# <target>; every *_test.cc builds <target>_test. Files are found by glob, so adding a source file
# needs no edit here; EXCLUDE drops files whose name matches (programs with their own main).
function(plenko_folder target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_srcs)
  set(test_srcs)
  foreach(src IN LISTS all_srcs)
    get_filename_component(name ${src} NAME)
    if(ARG_EXCLUDE AND name MATCHES "${ARG_EXCLUDE}")
      continue()
    endif()
    if(name MATCHES "_test\\.cc$")
      list(APPEND test_srcs ${src})
    elseif(NOT name MATCHES "_benchmark\\.cc$")
      list(APPEND lib_srcs ${src})
    endif()
  endforeach()
  if(lib_srcs)
    plenko_library(${target} SRCS ${lib_srcs} DEPS ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  if(test_srcs)
    plenko_test(${target}_test SRCS ${test_srcs} DEPS ${target} ${ARG_TEST_DEPS})
  endif()
endfunction()
