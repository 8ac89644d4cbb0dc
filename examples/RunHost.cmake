# cmake -DHOST=<oskell_host> -P RunHost.cmake
# --help prints the options and exits 0.
execute_process(COMMAND ${HOST} --help RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "--keep-data")
  message(FATAL_ERROR "oskell_host --help exited with ${result}:\n${out}${err}")
endif()
# The run makes its own data folder (below TMPDIR) and removes it at the end.
unset(ENV{XDG_DATA_HOME})
execute_process(COMMAND ${HOST} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "oskell_host exited with ${result}\n${err}")
endif()
foreach(line
    "bytes reached \"Korvane Headset\""
    "InitOskellRuntime: started"
    "session manager: arrival of HID_Device:vid_"
    "session manager subscriber: device state DEVICE_STATE_PRIMARY for HID_Device:vid_"
    "session manager subscriber: DEVICE_ARRIVED"
    "attached by the call manager: yes"
    "session manager subscriber: CALL_RINGING"
    "the headset received output report 6:"
    "listener: headset button HEADSET_BUTTON_TALK"
    "session manager subscriber: CALL_IN_PROGRESS"
    "listener: headset state HS_STATE_MUTE_ON"
    "softphone: MUTEON"
    "(muted)"
    "softphone: MUTEOFF"
    "(not muted)"
    "session manager subscriber: CALL_ENDED"
    "session manager subscriber: CALL_IDLE"
    "setOption(SM_OPTION_START_PLUGINS, 1) answered 1"
    "plug-in: Init, session registered under plug-in id 4200"
    "plug-in: placed call 101 to Alex Example: accepted"
    "plug-in: call 101 CALL_IN_PROGRESS"
    "plug-in: call 101 CALL_IDLE"
    "plug-in: Exit"
    "tiltora reads back true"
    "battery level of the primary device: BATTERY_LEVEL_HIGH"
    "session manager subscriber: device state DEVICE_STATE_NOT_PRIMARY for HID_Device:vid_"
    "session manager: removal of HID_Device:vid_"
    "ShutDownOskellRuntime: stopped")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${line}")
  endif()
endforeach()
# Each step ends with its line of what it checked (";" would split the lists).
string(REPLACE ";" "," flat "${out}")
string(REGEX MATCHALL "\n== " headings "${flat}")
string(REGEX MATCHALL "\n  => step passed, checked: [^\n]+" passed "${flat}")
list(LENGTH headings step_count)
list(LENGTH passed passed_count)
if(NOT step_count EQUAL passed_count)
  message(FATAL_ERROR "${step_count} steps, ${passed_count} lines of what a step checked")
endif()
if(NOT out MATCHES "\n  removed the temporary data folder ([^\n]+)\n")
  message(FATAL_ERROR "the run does not say it removed its data folder")
endif()
if(EXISTS "${CMAKE_MATCH_1}")
  message(FATAL_ERROR "the run's data folder is still there: ${CMAKE_MATCH_1}")
endif()
# Every state is printed by its name, and the last line says every step passed.
if(out MATCHES "<undefined>|FAILED")
  message(FATAL_ERROR "a state without its name or a failed step in the output")
endif()
if(NOT out MATCHES "\nOskell host example: all [0-9]+ steps passed\n$")
  message(FATAL_ERROR "the last line does not say that every step passed")
endif()
