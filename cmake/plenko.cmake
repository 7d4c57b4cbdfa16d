# Build helpers shared by every folder: warnings for our own code, one test executable per folder,
# benchmarks, and protocol-buffer libraries; and the levers that keep a cold build fast on a
# two-core machine (unity builds, precompiled headers, lighter test objects, sharded test runs),
# applied here so that every folder gets them without a line of its own.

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

# ---- Build speed ----
# Each lever is a cache variable so that it can be measured alone (configure with it off and
# compare); the defaults are what CI builds with.

# lld links a test executable in about a third of the CPU time of the default linker; one changed
# source relinks every executable above its library, so incremental builds gain the most.
find_program(PLENKO_LLD ld.lld)
option(PLENKO_USE_LLD "Link with lld" ON)
if(PLENKO_USE_LLD AND PLENKO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

set(PLENKO_UNITY_BATCH_SIZE 8 CACHE STRING
  "Sources of one target compiled together as one translation unit; 0 turns unity builds off")
option(PLENKO_PRECOMPILED_HEADERS
  "Precompile the library, schema and standard headers that several sources of a target include" ON)
set(PLENKO_PCH_MIN_UNITS 4 CACHE STRING
  "Translation units a target needs before its headers are precompiled (compiling the header costs about as much as parsing it in three units)")
set(PLENKO_TEST_CXX_FLAGS "-Og -g1" CACHE STRING
  "Optimisation and debug-information flags of test sources (later flags win over the build type's)")
set(PLENKO_TEST_SHARDS 4 CACHE STRING
  "ctest entries a test executable's tests are split into, at most one per test source")

# Unity builds: the sources of a target are compiled PLENKO_UNITY_BATCH_SIZE at a time as one
# translation unit, so that the headers they share are parsed once per batch. Any two sources of a
# target may land in one batch (adding a file shifts the batches), so no two may define the same
# name in an anonymous namespace or as `static`, nor use `using namespace` at file scope.
# -Wsubobject-linkage is meant for headers; a source included into a unity file looks like one to
# the compiler, so a class there with a member of an anonymous-namespace type would warn.
function(plenko_unity target)
  if(PLENKO_UNITY_BATCH_SIZE GREATER 1)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${PLENKO_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The headers a source includes, directly or through headers of this tree, that are worth
# precompiling: the standard library's, Abseil's, the Protocol Buffers runtime's, GoogleTest's and
# GoogleMock's, and generated schema headers. Headers of this tree are followed but never
# precompiled themselves, so editing one rebuilds only the sources that include it. Other system
# headers are left out: some depend on macros their includer defines first.
# For a schema file, the generated headers that its generated code includes: those of the files it
# imports, directly or not (only schemas of this tree; the library's own are no concern here).
# Results are cached per file for the whole configure run.
function(_plenko_heavy_includes file out_var)
  get_property(cached GLOBAL PROPERTY _plenko_includes_${file} SET)
  if(cached)
    get_property(result GLOBAL PROPERTY _plenko_includes_${file})
    set(${out_var} "${result}" PARENT_SCOPE)
    return()
  endif()
  # Mark the file first: an include cycle then ends here instead of recursing for ever.
  set_property(GLOBAL PROPERTY _plenko_includes_${file} "")
  set(result)
  if(file MATCHES "\\.proto$")
    file(STRINGS ${file} lines REGEX "^import ")
  else()
    file(STRINGS ${file} lines REGEX "^#include [<\"]")
  endif()
  foreach(line IN LISTS lines)
    set(header)
    set(followed)
    if(line MATCHES "^import (public |weak )?\"([^\"]+)\\.proto\"")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_2}.proto)
        set(header ${CMAKE_MATCH_2}.pb.h)
        set(followed ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_2}.proto)
      endif()
    elseif(line MATCHES "^#include [<\"]([^>\"]+)[>\"]")
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "\\.pb\\.h$" OR name MATCHES "^[a-z_]+$"
         OR name MATCHES "^(absl|google/protobuf|gtest|gmock)/")
        set(header ${name})
      elseif(EXISTS ${PROJECT_SOURCE_DIR}/${name})
        set(followed ${PROJECT_SOURCE_DIR}/${name})
      endif()
    endif()
    list(APPEND result ${header})
    if(followed)
      _plenko_heavy_includes(${followed} nested)
      list(APPEND result ${nested})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY _plenko_includes_${file} "${result}")
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# Whether a target of `count` sources compiles as at least PLENKO_PCH_MIN_UNITS translation units:
# compiling a precompiled header costs about as much as parsing its headers in three units, so
# smaller targets build faster without one.
function(_plenko_worth_precompiling target count out_var)
  set(units ${count})
  get_target_property(unity ${target} UNITY_BUILD)
  if(unity)
    math(EXPR units "(${count} + ${PLENKO_UNITY_BATCH_SIZE} - 1) / ${PLENKO_UNITY_BATCH_SIZE}")
  endif()
  if(PLENKO_PRECOMPILED_HEADERS AND NOT units LESS PLENKO_PCH_MIN_UNITS)
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Precompiles for `target`, built from `files` (absolute paths), the heavy headers (see
# _plenko_heavy_includes) that at least two of the files include, plus the headers given after
# `files`; nothing when the target is not worth it.
function(_plenko_precompile target files)
  list(LENGTH files count)
  _plenko_worth_precompiling(${target} ${count} worth)
  if(NOT worth)
    return()
  endif()
  set(headers)
  foreach(file IN LISTS files)
    _plenko_heavy_includes(${file} included)
    list(APPEND headers ${included})
  endforeach()
  list(SORT headers)
  set(shared)
  set(previous)
  foreach(header IN LISTS headers)
    if(header STREQUAL previous)
      list(APPEND shared <${header}>)
    endif()
    set(previous ${header})
  endforeach()
  foreach(header IN LISTS ARGN)
    list(APPEND shared <${header}>)
  endforeach()
  list(REMOVE_DUPLICATES shared)
  if(shared)
    target_precompile_headers(${target} PRIVATE ${shared})
  endif()
endfunction()

# Precompiled headers for a target of our own code: the heavy headers that at least two of its
# sources include are compiled once per target and loaded by every translation unit of it.
function(plenko_precompile target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  list(FILTER srcs INCLUDE REGEX "\\.cc$")
  set(files)
  foreach(src IN LISTS srcs)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
    list(APPEND files ${abs})
  endforeach()
  _plenko_precompile(${target} "${files}")
endfunction()

# The Protocol Buffers runtime headers that every generated source includes.
set(PLENKO_PROTOBUF_RUNTIME_HEADERS
  algorithm limits string
  google/protobuf/arena.h
  google/protobuf/arenastring.h
  google/protobuf/descriptor.h
  google/protobuf/extension_set.h
  google/protobuf/generated_enum_reflection.h
  google/protobuf/generated_message_reflection.h
  google/protobuf/generated_message_util.h
  google/protobuf/io/coded_stream.h
  google/protobuf/message.h
  google/protobuf/metadata_lite.h
  google/protobuf/reflection_ops.h
  google/protobuf/repeated_field.h
  google/protobuf/unknown_field_set.h
  google/protobuf/wire_format.h
  google/protobuf/wire_format_lite.h)

# Precompiled headers for a schema library: the runtime, and the generated headers of the schema
# files that at least two of its files import.
function(plenko_precompile_protos target)
  _plenko_precompile(${target} "${ARGN}" ${PLENKO_PROTOBUF_RUNTIME_HEADERS})
endfunction()

# Test objects: full optimisation and variable-level debug information cost much of the compile
# time of GoogleTest's and GoogleMock's templates, and tests need neither. -Og keeps the cheap
# optimisations (the code under test is in the libraries, which stay optimised; benchmarks too);
# -g1 keeps function names and line tables, which is what backtraces of a failing test need.
function(plenko_test_flags target)
  separate_arguments(flags UNIX_COMMAND "${PLENKO_TEST_CXX_FLAGS}")
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# Registers a test executable with ctest as PLENKO_TEST_SHARDS entries (at most one per test
# source), each running its share of the tests through GoogleTest's sharding, so that the slowest
# executable does not alone make the critical path of a parallel ctest run.
function(plenko_add_sharded_test target source_count)
  set(shards ${PLENKO_TEST_SHARDS})
  if(source_count LESS shards)
    set(shards ${source_count})
  endif()
  if(shards LESS 2)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "GTEST_COLOR=no")
    set_property(GLOBAL PROPERTY PLENKO_TESTS_OF_${target} ${target})
    return()
  endif()
  math(EXPR last "${shards} - 1")
  set(names)
  foreach(index RANGE ${last})
    set(name ${target}.shard${index})
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "GTEST_COLOR=no;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    list(APPEND names ${name})
  endforeach()
  set_property(GLOBAL PROPERTY PLENKO_TESTS_OF_${target} ${names})
endfunction()

# plenko_tests_properties(<test target> <property> <value> ...)
# Sets ctest properties on every ctest entry of a test executable (all its shards), e.g.
# LABELS fuse RUN_SERIAL TRUE for tests that mount volumes.
function(plenko_tests_properties target)
  get_property(names GLOBAL PROPERTY PLENKO_TESTS_OF_${target})
  if(names)
    set_tests_properties(${names} PROPERTIES ${ARGN})
  endif()
endfunction()

# plenko_library(<target> SRCS <files...> DEPS <libs...>)
# A library of our own code; sources are given relative to the calling folder.
function(plenko_library target)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SRCS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  plenko_warnings(${target})
  plenko_unity(${target})
  plenko_precompile(${target})
endfunction()

# plenko_test(<target> SRCS <files...> DEPS <libs...>)
# One GoogleTest executable per folder, registered with ctest in shards named <target>.shard<N>
# (ctest -R <target> runs them all). Tests filter with --gtest_filter.
function(plenko_test target)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SRCS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  plenko_warnings(${target})
  plenko_test_flags(${target})
  plenko_unity(${target})
  plenko_precompile(${target})
  list(LENGTH ARG_SRCS source_count)
  plenko_add_sharded_test(${target} ${source_count})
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
  # protoc reads only .proto files. Ninja would otherwise make every custom command of the library
  # wait until the libraries it links are built (in case the command ran one of them); a target of
  # its own with no dependencies that shares the commands lifts that wait (Ninja keeps the
  # dependencies that all sharing targets have in common), so that all schemas are generated at the
  # start and the code that includes them need not wait for whole schema libraries.
  add_custom_target(${target}_generate DEPENDS ${srcs} ${hdrs})
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} SYSTEM PUBLIC ${PLENKO_PROTO_OUT} ${Protobuf_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} protobuf::libprotobuf)
  # Generated code is not ours to keep warning-clean.
  target_compile_options(${target} PRIVATE -w)
  plenko_precompile_protos(${target} ${all_abs})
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
