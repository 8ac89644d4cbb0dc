# Installs the build into a fresh prefix, then builds and runs the tiny host
# against it twice: through find_package and through pkg-config.
# -DBUILD=<build dir> -DSOURCE=<host source dir> -DWORK=<scratch dir> -DCXX=<compiler>
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(f lib/libOskellRuntime.so lib/pkgconfig/oskell-runtime.pc lib/cmake/OskellRuntime/OskellRuntimeConfig.cmake
          include/oskell/OskellRuntimeSDK/OskellRuntimeSDK.h include/oskell/Settings/DeviceSettingsCoordinator.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(ENV{HOME} ${WORK}/home)
set(ENV{XDG_DATA_HOME} ${WORK}/home/.local/share)
unset(ENV{LD_LIBRARY_PATH})

# A host runs as the README says: with the prefix's lib in the loader's path.
function(run_host host)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${host})
  if(NOT last_output MATCHES "runtime started.*file read.*runtime stopped")
    message(FATAL_ERROR "${host} said: ${last_output}")
  endif()
endfunction()

# find_package
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake-host -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-host)
run_host(${WORK}/cmake-host/tiny_host)

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs oskell-runtime)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} ${SOURCE}/main.cpp -o ${WORK}/pc-host ${flags})
# Without it the loader does not find the library.
execute_process(COMMAND ${WORK}/pc-host RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "libOskellRuntime")
  message(FATAL_ERROR "the host ran without the library in the loader's path: ${rc} ${err}")
endif()
run_host(${WORK}/pc-host)
message(STATUS "installed copy built and ran both ways")
