# Installing: the shared library, its headers below one include folder
# ("include/oskell", laid out as the source folders), a pkg-config file and a
# CMake package: find_package(OskellRuntime) gives OskellRuntime::OskellRuntime
# for hosts and OskellRuntime::Headers for plug-ins.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OSKELL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/oskell)

# The public headers and the include folders of what they include, without
# the library: a plug-in is loaded into a host that has the runtime already.
# In the build tree it serves the example plug-in.
add_library(OskellRuntimeHeaders INTERFACE)
add_library(OskellRuntime::Headers ALIAS OskellRuntimeHeaders)
set_target_properties(OskellRuntimeHeaders PROPERTIES EXPORT_NAME Headers)
target_include_directories(OskellRuntimeHeaders INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
  $<INSTALL_INTERFACE:${OSKELL_INCLUDE_DIR}>)
target_compile_definitions(OskellRuntimeHeaders INTERFACE KORVANE_VID=${KORVANE_VID})
target_compile_features(OskellRuntimeHeaders INTERFACE cxx_std_20)
# The installed package adds its own jsoncpp and Boost targets (OskellRuntimeConfig.cmake).
target_include_directories(OskellRuntimeHeaders INTERFACE "$<BUILD_INTERFACE:${JSONCPP_INCLUDE_DIRS}>")
target_link_libraries(OskellRuntimeHeaders INTERFACE $<BUILD_INTERFACE:Boost::headers>)

set_target_properties(OskellRuntime PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_libraries(OskellRuntime INTERFACE OskellRuntimeHeaders)

install(TARGETS OskellRuntime OskellRuntimeHeaders EXPORT OskellRuntimeTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Headers kept to the runtime's own sources ("Not for use outside ..." in
# their opening comment) or to its tests ("For tests only") are not installed.
set(OSKELL_PRIVATE_HEADERS Platform/SimBusPrivate.h Platform/HidReports.h Platform/LinuxSysfs.h
                           OskellRuntimeSDK/RuntimeEntryTesting.h)
set(private_header_rules)
foreach(header IN LISTS OSKELL_PRIVATE_HEADERS)
  string(REPLACE "." "\\." header_regex "${header}")
  list(APPEND private_header_rules REGEX "/${header_regex}$" EXCLUDE)
endforeach()
foreach(dir IN LISTS OSKELL_FOLDERS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${OSKELL_INCLUDE_DIR}/${dir}
            FILES_MATCHING PATTERN "*.h" ${private_header_rules})
  endif()
endforeach()
file(GLOB device_handles ${PROJECT_SOURCE_DIR}/DeviceManager/*.h)
install(FILES ${device_handles} DESTINATION ${OSKELL_INCLUDE_DIR}/DeviceManager)
if(EXISTS ${PROJECT_BINARY_DIR}/generated)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/generated/ DESTINATION ${OSKELL_INCLUDE_DIR} FILES_MATCHING PATTERN "*.h")
endif()

# The resource folder the runtime finds beside the library ("Resources"): the
# default configuration and the installed-devices file, written by the
# runtime's own code at build time.
add_executable(oskell_write_resources ${PROJECT_SOURCE_DIR}/cmake/WriteResources.cpp)
target_link_libraries(oskell_write_resources PRIVATE oskell_all Boost::serialization)
target_compile_options(oskell_write_resources PRIVATE ${OSKELL_WARNINGS})
set(OSKELL_RESOURCE_FILES ${PROJECT_BINARY_DIR}/install-resources/Oskell.config
                          ${PROJECT_BINARY_DIR}/install-resources/KorvaneDevices.xml)
add_custom_command(OUTPUT ${OSKELL_RESOURCE_FILES}
                   COMMAND oskell_write_resources ${PROJECT_BINARY_DIR}/install-resources
                   DEPENDS oskell_write_resources VERBATIM)
add_custom_target(oskell_resources ALL DEPENDS ${OSKELL_RESOURCE_FILES})
install(FILES ${OSKELL_RESOURCE_FILES} DESTINATION ${CMAKE_INSTALL_LIBDIR}/Resources)

install(EXPORT OskellRuntimeTargets NAMESPACE OskellRuntime:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OskellRuntime)
# Boost as the public headers need it, for both package files.
set(OSKELL_BOOST_MIN 1.74)
set(OSKELL_BOOST_CFLAGS "")
if(NOT Boost_INCLUDE_DIRS STREQUAL "/usr/include")
  foreach(dir IN LISTS Boost_INCLUDE_DIRS)
    string(APPEND OSKELL_BOOST_CFLAGS "-I${dir} ")
  endforeach()
endif()
set(OSKELL_BOOST_LIBS "")
foreach(lib IN ITEMS Boost::filesystem Boost::serialization)
  get_target_property(location ${lib} LOCATION)
  get_filename_component(dir ${location} DIRECTORY)
  get_filename_component(file ${location} NAME)
  string(REGEX REPLACE "^lib([^.]+)\\..*$" "\\1" name "${file}")
  if(NOT dir MATCHES "^/usr/lib")
    string(APPEND OSKELL_BOOST_LIBS "-L${dir} ")
  endif()
  string(APPEND OSKELL_BOOST_LIBS "-l${name} ")
endforeach()
string(STRIP "${OSKELL_BOOST_LIBS}" OSKELL_BOOST_LIBS)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OskellRuntimeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OskellRuntimeConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OskellRuntime)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OskellRuntimeConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OskellRuntimeConfig.cmake ${PROJECT_BINARY_DIR}/OskellRuntimeConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OskellRuntime)

configure_file(${PROJECT_SOURCE_DIR}/cmake/oskell-runtime.pc.in ${PROJECT_BINARY_DIR}/oskell-runtime.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/oskell-runtime.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The udev rule that lets the logged-in user open the maker's headsets. udev
# reads /usr/lib/udev/rules.d and /etc/udev/rules.d: install with the /usr
# prefix, or point OSKELL_UDEV_RULES_DIR at one of them.
set(OSKELL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where cmake --install puts the udev rule")
# sysfs writes the vendor id in four lower-case digits (idVendor) and in
# four upper-case ones in the HID device's name ("0005:3A5C:C025.0007").
string(TOLOWER "${KORVANE_VID}" OSKELL_VID_HEX)
string(REGEX REPLACE "^0x" "" OSKELL_VID_HEX "${OSKELL_VID_HEX}")
string(LENGTH "${OSKELL_VID_HEX}" vid_digits)
while(vid_digits LESS 4)
  string(PREPEND OSKELL_VID_HEX "0")
  math(EXPR vid_digits "${vid_digits} + 1")
endwhile()
string(TOUPPER "${OSKELL_VID_HEX}" OSKELL_VID_HEX_UPPER)
configure_file(${PROJECT_SOURCE_DIR}/udev/70-oskell-headsets.rules.in ${PROJECT_BINARY_DIR}/70-oskell-headsets.rules @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/70-oskell-headsets.rules DESTINATION ${OSKELL_UDEV_RULES_DIR})
