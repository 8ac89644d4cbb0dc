# Installs the build into a fresh prefix, then builds the tiny host and the
# example softphone plug-in against it twice, through find_package (the host
# with OskellRuntime::OskellRuntime, the plug-in with OskellRuntime::Headers)
# and through pkg-config, and runs each host with its plug-in.
# -DBUILD=<build dir> -DSOURCE=<host source dir> -DPLUGIN=<plug-in source dir>
# -DWORK=<scratch dir> -DCXX=<compiler> -DREADME=<README.md> -DEXAMPLES=<examples dir>
# Then Examples.cmake builds and runs the README's and headers' code and the
# example host against the copy.
include(${CMAKE_CURRENT_LIST_DIR}/InstallCopy.cmake)
install_copy()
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
# It loads the plug-in of its folder, the example softphone (id 4200).
function(run_host host plugins)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${host} ${plugins} 4200)
  if(NOT last_output MATCHES
     "runtime started.*file read yes, [1-9][0-9]* entries.*plug-in: Init.*plug-in 4200 active: yes.*plug-in: Exit.*runtime stopped")
    message(FATAL_ERROR "${host} said: ${last_output}")
  endif()
endfunction()

# A plug-in links nothing of the runtime: it is linked here with every symbol resolved.
set(plugin_link -Wl,--no-undefined)

# find_package
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake-host -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-host)
run(${CMAKE_COMMAND} -S ${PLUGIN} -B ${WORK}/cmake-plugin -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_MODULE_LINKER_FLAGS=${plugin_link} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
run(${CMAKE_COMMAND} --build ${WORK}/cmake-plugin)
file(COPY ${WORK}/cmake-plugin/example_softphone.so DESTINATION ${WORK}/cmake-plugins)
run_host(${WORK}/cmake-host/tiny_host ${WORK}/cmake-plugins)

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
function(package_flags out)
  run(pkg-config ${ARGN} oskell-runtime)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
package_flags(flags --cflags --libs)
run(${CXX} ${SOURCE}/main.cpp -o ${WORK}/pc-host ${flags})
# A plug-in takes the compile flags alone.
package_flags(cflags --cflags)
file(MAKE_DIRECTORY ${WORK}/pc-plugins)
run(${CXX} -shared -fPIC ${PLUGIN}/softphone_plugin.cpp -o ${WORK}/pc-plugins/example_softphone.so ${cflags}
    -Wall -Wextra -Werror ${plugin_link})
# Without it the loader does not find the library.
execute_process(COMMAND ${WORK}/pc-host RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "libOskellRuntime")
  message(FATAL_ERROR "the host ran without the library in the loader's path: ${rc} ${err}")
endif()
run_host(${WORK}/pc-host ${WORK}/pc-plugins)
message(STATUS "installed copy built and ran both ways")
include(${CMAKE_CURRENT_LIST_DIR}/Examples.cmake)
