# Helpers shared by every target of the project.

function(velto_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# velto_add_subsystem(name): the library velto_<name> from src/<name>/*.cpp.
# A folder without sources yet becomes an interface library holding only headers.
function(velto_add_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp
                                      ${CMAKE_SOURCE_DIR}/src/${name}/*/*.cpp)
  if(sources)
    add_library(velto_${name} STATIC ${sources})
    velto_target_warnings(velto_${name})
    target_include_directories(velto_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(velto_${name} PUBLIC
      Threads::Threads Boost::boost nlohmann_json::nlohmann_json spdlog::spdlog
      CURL::libcurl OpenSSL::SSL OpenSSL::Crypto PkgConfig::RE2 PkgConfig::IDN2 ${CMAKE_DL_LIBS} util)
    if(name STREQUAL "platform")
      target_link_libraries(velto_platform PUBLIC PkgConfig::VELTO_X11 PNG::PNG PkgConfig::VELTO_ARCHIVE)
    endif()
    if(VELTO_TEST_BUILD)
      target_compile_definitions(velto_${name} PUBLIC VELTO_TEST_BUILD=1)
    endif()
    # nlohmann/json and spdlog are in nearly every file: compile them once.
    if(name STREQUAL "core")
      target_precompile_headers(velto_core PRIVATE <nlohmann/json.hpp> <spdlog/spdlog.h>
                                <string> <vector> <expected> <filesystem>)
    elseif(TARGET velto_core)
      target_precompile_headers(velto_${name} REUSE_FROM velto_core)
    endif()
  else()
    add_library(velto_${name} INTERFACE)
    target_include_directories(velto_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
  endif()
endfunction()

# Subsystems call each other in both directions (the command table registers
# every subsystem, every subsystem uses core), so they link as one group.
function(velto_link_all_subsystems target)
  set(libs "")
  foreach(sub IN LISTS VELTO_SUBSYSTEMS)
    get_target_property(kind velto_${sub} TYPE)
    if(kind STREQUAL "STATIC_LIBRARY")
      list(APPEND libs velto_${sub})
    else()
      target_link_libraries(${target} PRIVATE velto_${sub})
    endif()
  endforeach()
  list(JOIN libs "," joined)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${joined}>")
endfunction()
