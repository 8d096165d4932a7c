# Helpers shared by every target of the project.

function(velto_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# velto_add_subsystem(name FLOOR_BELOW ...): the library velto_<name> from
# src/<name>/*.cpp. It sees only its own folder and the folders of the floors
# below it: its include folder is a generated view holding links to exactly
# those, so an include that reaches up (or sideways) fails to compile, and it
# links only the libraries below it.
# A folder without sources yet becomes an interface library holding only headers.
function(velto_add_subsystem name)
  set(below ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/floors/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(seen IN LISTS below ITEMS ${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen} ${view}/${seen} SYMBOLIC)
  endforeach()
  # The GGUF reader is a library of its own beside the floors.
  if(name STREQUAL "engine" OR "engine" IN_LIST below)
    set(uses_gguf TRUE)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp
                                      ${CMAKE_SOURCE_DIR}/src/${name}/*/*.cpp)
  if(VELTO_WINDOW_MODULE_SOURCES)
    list(REMOVE_ITEM sources ${VELTO_WINDOW_MODULE_SOURCES})
  endif()
  set(lower "")
  foreach(seen IN LISTS below)
    if(TARGET velto_${seen})
      list(APPEND lower velto_${seen})
    endif()
  endforeach()
  if(sources)
    add_library(velto_${name} STATIC ${sources})
    velto_target_warnings(velto_${name})
    # A unity build: one compiler run takes several files of the folder, so
    # the shared headers are parsed once per batch instead of once per file.
    # A file whose file-local names clash with a neighbour's sets
    # SKIP_UNITY_BUILD_INCLUSION.
    set_target_properties(velto_${name} PROPERTIES
      UNITY_BUILD ${VELTO_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
    # In a unity source every file is an included file, where g++ warns about
    # members whose types are a file's own anonymous types.
    target_compile_options(velto_${name} PRIVATE -Wno-subobject-linkage)
    target_include_directories(velto_${name} PRIVATE ${view})
    target_link_libraries(velto_${name} PUBLIC ${lower}
      Threads::Threads Boost::boost nlohmann_json::nlohmann_json spdlog::spdlog
      CURL::libcurl OpenSSL::SSL OpenSSL::Crypto PkgConfig::RE2 PkgConfig::IDN2 ${CMAKE_DL_LIBS} util)
    if(uses_gguf)
      target_link_libraries(velto_${name} PUBLIC velto_gguf)
    endif()
    if(name STREQUAL "platform")
      target_link_libraries(velto_platform PUBLIC PkgConfig::VELTO_X11 PNG::PNG PkgConfig::VELTO_ARCHIVE PkgConfig::VELTO_WEBP
        PkgConfig::VELTO_DESK)
      # Private: only the credential-store client sees libsecret.
      target_link_libraries(velto_platform PRIVATE PkgConfig::VELTO_SECRET)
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
    target_include_directories(velto_${name} INTERFACE ${view})
    target_link_libraries(velto_${name} INTERFACE ${lower})
  endif()
endfunction()

# velto_add_floors(): every subsystem of VELTO_FLOORS, from the ground up. Each
# entry of the list is one floor: one folder, or several (separated by spaces)
# that stand side by side and see nothing of each other.
function(velto_add_floors)
  set(below "")
  set(all "")
  foreach(floor IN LISTS VELTO_FLOORS)
    string(REPLACE " " ";" subs "${floor}")
    foreach(sub IN LISTS subs)
      velto_add_subsystem(${sub} ${below})
      list(APPEND all ${sub})
    endforeach()
    list(APPEND below ${subs})
  endforeach()
  set(VELTO_SUBSYSTEMS ${all} PARENT_SCOPE)
endfunction()

# The program, the tests and the benchmarks stand above every floor: they see
# the whole source tree and link every library (each library brings the
# floors below it, in order). The tests and benchmarks also link the window
# host itself; the program loads it as a module instead.
function(velto_link_all_subsystems target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  if(NOT target STREQUAL "velto")
    target_link_libraries(${target} PRIVATE velto_window)
  endif()
  foreach(sub IN LISTS VELTO_SUBSYSTEMS)
    target_link_libraries(${target} PRIVATE velto_${sub})
  endforeach()
endfunction()
