# velorin_library(<name> SOURCES ... DEPS ...)
# One static library per source directory; every library sees the src/ root as include path.
function(velorin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The JSON header is the heaviest one; compile it once per target that uses it.
function(velorin_precompile name)
  target_precompile_headers(${name} PRIVATE <nlohmann/json.hpp> <string> <vector> <optional>
                            <memory> <functional> <map>)
endfunction()
