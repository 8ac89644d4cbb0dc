# cmake -DHOST=<oskell_host> -P RunHost.cmake
execute_process(COMMAND ${HOST} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "oskell_host exited with ${result}\n${err}")
endif()
foreach(line
    "bytes reached \"Korvane Headset\""
    "InitOskellRuntime: started"
    "session manager: arrival of HID_Device:vid_"
    "session manager subscriber: device state 1 for HID_Device:vid_"
    "attached by the call manager: yes"
    "session manager subscriber: CALL_RINGING"
    "the headset received output report 6:"
    "listener: headset button HEADSET_BUTTON_TALK"
    "session manager subscriber: CALL_IN_PROGRESS"
    "listener: headset state HS_STATE_MUTE_ON"
    "softphone: MUTEON"
    "softphone: MUTEOFF"
    "session manager subscriber: CALL_ENDED"
    "session manager subscriber: CALL_IDLE"
    "setOption(SM_OPTION_START_PLUGINS, 1) answered 1"
    "plug-in: Init, session registered under plug-in id 4200"
    "plug-in: placed call 101 to Alex Example: accepted"
    "plug-in: Exit"
    "tiltora reads back true"
    "battery level of the primary device: BATTERY_LEVEL_HIGH"
    "session manager: removal of HID_Device:vid_"
    "ShutDownOskellRuntime: stopped"
    "Oskell host example finished")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${line}")
  endif()
endforeach()
