# Installs the build into a fresh prefix and compiles every installed header
# on its own with OskellRuntime::Headers, warnings as errors.
# -DBUILD=<build dir> -DSOURCE=<headers project dir> -DWORK=<scratch dir> -DCXX=<compiler>
include(${CMAKE_CURRENT_LIST_DIR}/InstallCopy.cmake)
install_copy()
# Only headers a host may use are installed: none whose name says it is
# private or whose opening comment keeps it to the runtime's own sources or
# its tests.
set(include_dir ${prefix}/include/oskell)
file(GLOB_RECURSE installed RELATIVE ${include_dir} ${include_dir}/*.h)
set(private)
foreach(header IN LISTS installed)
  file(STRINGS ${include_dir}/${header} opening LIMIT_COUNT 8)
  string(REPLACE ";" " " opening "${opening}")
  if(header MATCHES "Private|Internal" OR opening MATCHES "[Nn]ot for use outside|[Pp]rivate to |[Ff]or tests only")
    list(APPEND private ${header})
  endif()
endforeach()
if(private)
  message(FATAL_ERROR "private headers installed: ${private}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/headers -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    -DOSKELL_INCLUDE_DIR=${prefix}/include/oskell)
run(${CMAKE_COMMAND} --build ${WORK}/headers --parallel 4)
message(STATUS "every installed header compiled on its own")
