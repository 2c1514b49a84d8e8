# Installs the sample configuration with its line 7 (the dictionary directory)
# naming the installed sample dictionary, so that the door runs on it from any
# directory, and line 2 naming a node directory for the sysop to change.
# Run by `cmake --install` (DOOR_SAMPLE_CFG, DOOR_SAMPLE_DIR and DOOR_SAMPLE_TMP
# come from the install rules); the prefix is the one given at install time.
if(IS_ABSOLUTE "${DOOR_SAMPLE_DIR}")
  set(sample_dir "${DOOR_SAMPLE_DIR}")
else()
  set(sample_dir "${CMAKE_INSTALL_PREFIX}/${DOOR_SAMPLE_DIR}")
endif()

file(READ "${DOOR_SAMPLE_CFG}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX MATCHALL "[^\n]*\n" lines "${text}")
list(LENGTH lines count)
if(count LESS 7)
  message(FATAL_ERROR "${DOOR_SAMPLE_CFG} has ${count} lines, not 7")
endif()
string(LENGTH "${sample_dir}/dict/" length)
if(length GREATER 80)
  message(WARNING "${sample_dir}/dict/ is longer than the 80 characters the door takes on line 7 "
                  "of its configuration: the installed sample will not find its dictionary")
endif()
list(REMOVE_AT lines 1 6)
list(INSERT lines 1 "/bbs/node1/\n")
list(INSERT lines 6 "${sample_dir}/dict/\n")
list(JOIN lines "" text)
string(REPLACE "\n" "\r\n" text "${text}")

file(MAKE_DIRECTORY "${DOOR_SAMPLE_TMP}")
file(WRITE "${DOOR_SAMPLE_TMP}/vevireri.cfg" "${text}")
file(INSTALL DESTINATION "${sample_dir}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${DOOR_SAMPLE_TMP}/vevireri.cfg")
