# Build helpers shared by every folder.

find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem serialization regex locale thread)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

set(OSKELL_WARNINGS -Wall -Wextra)

# A generated header, so that the installed headers state whether the
# library they came with checks its locks (the ranked mutexes' layout).
if(OSKELL_LOCK_CHECKS)
  set(OSKELL_LOCK_CHECKS_VALUE 1)
else()
  set(OSKELL_LOCK_CHECKS_VALUE 0)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/LockCheckConfig.h.in ${PROJECT_BINARY_DIR}/generated/Foundation/LockCheckConfig.h @ONLY)
# GCC's flow analysis reports false "maybe uninitialized" warnings inside the
# standard library's <regex> and <functional> once sanitizers instrument them.
if(NOT OSKELL_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND OSKELL_WARNINGS -Wno-maybe-uninitialized)
endif()

if(OSKELL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(OSKELL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OSKELL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSKELL_SANITIZE must be empty, 'address' or 'thread'")
endif()
# Sanitizer builds are for checking: -O1 (after the build type's level) keeps
# reports exact and compiles the instrumented code in a good deal less time.
if(NOT OSKELL_SANITIZE STREQUAL "")
  add_compile_options(-O1)
endif()
if(OSKELL_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# oskell_library(<name> [DEPS <targets>...])
# A static library of every .cpp/.c file in the calling folder. Includes are
# written from the project root ("Foundation/LogWriter.h").
function(oskell_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    target_compile_options(${name} PRIVATE ${OSKELL_WARNINGS})
    target_compile_definitions(${name} PUBLIC KORVANE_VID=${KORVANE_VID})
    set_property(GLOBAL APPEND PROPERTY OSKELL_LIBRARIES ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    target_compile_definitions(${name} INTERFACE KORVANE_VID=${KORVANE_VID})
  endif()
endfunction()

# The shared library built whole from every folder library, and oskell_all,
# which links every folder library.
function(oskell_shared_library)
  get_property(libs GLOBAL PROPERTY OSKELL_LIBRARIES)
  add_library(oskell_all INTERFACE)
  if(libs)
    target_link_libraries(oskell_all INTERFACE ${libs})
  endif()
  if(NOT OSKELL_FUZZ)
    add_library(OskellRuntime SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    if(libs)
      target_link_libraries(OskellRuntime PRIVATE -Wl,--whole-archive ${libs} -Wl,--no-whole-archive)
    endif()
    target_link_options(OskellRuntime PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# oskell_tests(<name> LABEL <label> [LIBS <targets>...])
# One test executable of every *_test.cpp in the calling folder, and one more,
# also labelled "threads", of every *_threads_test.cpp.
function(oskell_tests name)
  cmake_parse_arguments(A "" "LABEL" "LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(plain ${all})
  list(FILTER plain EXCLUDE REGEX "_threads_test\\.cpp$")
  set(threaded ${all})
  list(FILTER threaded INCLUDE REGEX "_threads_test\\.cpp$")
  foreach(kind plain threaded)
    if(NOT ${kind})
      continue()
    endif()
    if(kind STREQUAL "plain")
      set(exe ${name}_tests)
      set(labels ${A_LABEL})
    else()
      set(exe ${name}_threads_tests)
      # The discovered tests' properties pass three list expansions before
      # they are set: escape the separator once for each, or the label is lost.
      set(labels "${A_LABEL}\\\\\\\\\\\\\\;threads")
    endif()
    add_executable(${exe} ${${kind}})
    target_link_libraries(${exe} PRIVATE oskell_test_data_home oskell_test_support ${A_LIBS} GTest::gtest_main GTest::gmock)
    target_compile_options(${exe} PRIVATE ${OSKELL_WARNINGS})
    # The default log sink writes files below the user data folder: keep them in the build tree.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}"
      ENVIRONMENT "XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data-home")
    if(kind STREQUAL "threaded")
      # Builds just what `ctest -L threads` runs (the sanitizer build of threads).
      if(NOT TARGET oskell_threads_tests)
        add_custom_target(oskell_threads_tests)
      endif()
      add_dependencies(oskell_threads_tests ${exe})
    endif()
  endforeach()
endfunction()
