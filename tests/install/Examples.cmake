# Included by InstallAndBuild.cmake once the copy is installed and the
# plug-in built: every C++ block of the README (```cpp ... ```) and every
# "Example:" of an installed header is built against the copy and run, as
# written; the example host is built against the copy and run, and its log
# may hold no ERROR line but those of what the package does not ship.
# Needs: prefix, flags (pkg-config --cflags --libs), README, EXAMPLES, WORK, CXX.

set(examples ${WORK}/examples)
file(MAKE_DIRECTORY ${examples})

function(build_and_run name source)
  run(${CXX} ${source} -o ${examples}/${name} ${flags} -Wall -Wextra -Werror ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib XDG_DATA_HOME=${examples}/${name}-data
                          ${examples}/${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(READ ${source} text)
    message(FATAL_ERROR "${name} (${source}) exited with ${rc}:\n${out}\n${err}\n--- the program:\n${text}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The README's C++ blocks, each a whole program.
file(STRINGS ${README} lines)
set(count 0)
set(inside FALSE)
foreach(line IN LISTS lines)
  if(NOT inside AND line STREQUAL "```cpp")
    set(inside TRUE)
    set(code "")
  elseif(inside AND line STREQUAL "```")
    set(inside FALSE)
    math(EXPR count "${count} + 1")
    file(WRITE ${examples}/readme_${count}.cpp "${code}")
    build_and_run(readme_${count} ${examples}/readme_${count}.cpp)
  elseif(inside)
    string(APPEND code "${line}\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no ```cpp block in ${README}")
endif()

# The headers' examples: the lines "//   ..." after "// Example:", in a main
# of their own beside the header (an "#include" line goes above it).
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/oskell ${prefix}/include/oskell/*.h)
set(header_examples 0)
foreach(header IN LISTS headers)
  file(STRINGS ${prefix}/include/oskell/${header} lines)
  set(inside FALSE)
  set(includes "#include \"${header}\"\n")
  set(body "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "// Example:")
      set(inside TRUE)
    elseif(inside AND line MATCHES "^//   (.*)$")
      set(code "${CMAKE_MATCH_1}")
      if(code MATCHES "^#include")
        string(APPEND includes "${code}\n")
      else()
        string(APPEND body "    ${code}\n")
      endif()
    elseif(inside)
      break()
    endif()
  endforeach()
  if(body STREQUAL "")
    continue()
  endif()
  math(EXPR header_examples "${header_examples} + 1")
  string(MAKE_C_IDENTIFIER "${header}" name)
  file(WRITE ${examples}/${name}.cpp "${includes}\nint main()\n{\n${body}    return 0;\n}\n")
  build_and_run(${name} ${examples}/${name}.cpp -Wno-unused-variable)
endforeach()
if(header_examples LESS 3)
  message(FATAL_ERROR "only ${header_examples} header examples found")
endif()

# The example host over the copy: its resource folder is the one installed
# beside the library.
build_and_run(example_host ${EXAMPLES}/host.cpp -I${EXAMPLES}/softphone_plugin
              "-DOSKELL_EXAMPLE_PLUGIN_DIR=\"${WORK}/pc-plugins\"")
if(NOT last_output MATCHES "Oskell host example: all [0-9]+ steps passed")
  message(FATAL_ERROR "the example host over the copy said:\n${last_output}")
endif()
file(GLOB_RECURSE logs ${examples}/example_host-data/*/Oskell.log.txt)
if(NOT logs)
  message(FATAL_ERROR "the example host wrote no log file below ${examples}/example_host-data")
endif()
# Those the README lists: the user's configuration before its first save,
# and the interface module, which the package does not ship.
set(allowed "Could not open configuration file: [^\n]*/OskellUser\\.config$"
            "Destination folder for Lync Interface not found!$")
foreach(log IN LISTS logs)
  file(STRINGS ${log} errors REGEX " ERROR ")
  foreach(line IN LISTS errors)
    set(known FALSE)
    foreach(pattern IN LISTS allowed)
      if(line MATCHES "${pattern}")
        set(known TRUE)
      endif()
    endforeach()
    if(NOT known)
      message(FATAL_ERROR "the example host over the copy logged an ERROR line: ${line}")
    endif()
  endforeach()
endforeach()
message(STATUS "${count} README programs, ${header_examples} header examples and the example host built and ran")
