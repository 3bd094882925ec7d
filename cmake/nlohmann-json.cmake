# nlohmann-json for sf11info and its tests: the installed package, or, in a cross build, the build machine's
# copy of the header-only library (Debian's nlohmann-json3-dev), seen through a folder that holds nothing else
# so that the host's C library headers stay out of the cross compiler's reach.
# Defines the target nlohmann_json::nlohmann_json when the library is there.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND AND CMAKE_CROSSCOMPILING AND EXISTS /usr/include/nlohmann/json.hpp)
  set(sf11_json_root ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${sf11_json_root})
  file(CREATE_LINK /usr/include/nlohmann ${sf11_json_root}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${sf11_json_root})
endif()
