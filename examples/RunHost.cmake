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
    "session manager subscriber: device state DEVICE_STATE_PRIMARY for HID_Device:vid_"
    "session manager subscriber: DEVICE_ARRIVED"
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
# Every state is printed by its name, and the last line says every step passed.
if(out MATCHES "<undefined>|FAILED")
  message(FATAL_ERROR "a state without its name or a failed step in the output")
endif()
if(NOT out MATCHES "\nOskell host example: all [0-9]+ steps passed\n$")
  message(FATAL_ERROR "the last line does not say that every step passed")
endif()
