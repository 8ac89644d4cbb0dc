# cmake -DHOST=<oskell_host> -P RunHost.cmake
execute_process(COMMAND ${HOST} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "oskell_host exited with ${result}\n${err}")
endif()
foreach(line
    "bytes reached \"Korvane Headset\""
    "listener: headset button HEADSET_BUTTON_TALK"
    "listener: headset state HS_STATE_MUTE_ON"
    "the headset received output report 6: 06 04"
    "device manager: arrival of HID_Device:vid_"
    "device manager: removal of HID_Device:vid_"
    "InitOskellRuntime: started"
    "call manager subscriber: CALL_RINGING"
    "call manager subscriber: CALL_IN_PROGRESS"
    "call manager subscriber: CALL_ENDED"
    "call manager subscriber: CALL_IDLE"
    "tiltora reads back true"
    "battery level of the primary device"
    "ShutDownOskellRuntime: stopped"
    "Oskell host example finished")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${line}")
  endif()
endforeach()
