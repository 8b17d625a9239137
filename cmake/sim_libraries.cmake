# Small shared libraries that the virtual host places under its host root
# (stand-ins for libraries a real host has, such as vendor HBA libraries).
# They are built into <build>/sim-libs/, never linked into the agent; a host
# model's "host_libraries" section names which file goes to which host path.
#
#   zog_add_sim_library(<name> SOURCES <file>...)   builds sim-libs/lib<name>.so
#
# The target zog_sim_libs builds them all (what the virtual host needs
# besides the agent).
set(ZOG_SIM_LIBS_DIR ${CMAKE_BINARY_DIR}/sim-libs)
add_custom_target(zog_sim_libs)

function(zog_add_sim_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zog_warnings)
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${ZOG_SIM_LIBS_DIR}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
  add_dependencies(zog_sim_libs ${name})
endfunction()
