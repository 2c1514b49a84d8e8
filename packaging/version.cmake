# The version the programs and the package carry. A release (the tree at the
# tag v<version>, a tree without git, or -DDOOR_RELEASE=ON) keeps the plain
# number; any other build adds what tells it apart, the commit's time (UTC)
# and its name: 1.0.0+git20270104.031900.9be98dd. A package built after an
# update then sorts after the one installed, so apt installs it.
# In: PROJECT_VERSION, DOOR_RELEASE, DOOR_TREE (the source tree; the
# project's by default). Out: DOOR_VERSION.
set(DOOR_VERSION ${PROJECT_VERSION})
if(NOT DOOR_TREE)
  set(DOOR_TREE ${CMAKE_SOURCE_DIR})
endif()
find_package(Git QUIET)
if(NOT DOOR_RELEASE AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${DOOR_TREE} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE door_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE door_git)
  if(door_git EQUAL 0 AND NOT door_commit STREQUAL "")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${DOOR_TREE} tag --points-at HEAD --list v${PROJECT_VERSION}
                    OUTPUT_VARIABLE door_tag OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT door_tag STREQUAL "v${PROJECT_VERSION}")
      set(ENV{TZ} UTC)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${DOOR_TREE} log -1 --format=%cd
                              --date=format-local:%Y%m%d.%H%M%S HEAD
                      OUTPUT_VARIABLE door_when OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(DOOR_VERSION "${PROJECT_VERSION}+git${door_when}.${door_commit}")
    endif()
    # A new commit, a checkout or a pull moves HEAD: configure again, so the
    # next build carries the new version.
    if(CMAKE_SCRIPT_MODE_FILE)
      return()  # asked alone (the version's test): no build to configure again
    endif()
    foreach(door_ref HEAD refs/heads refs/tags packed-refs)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${DOOR_TREE} rev-parse --git-path ${door_ref}
                      OUTPUT_VARIABLE door_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${door_path}" AND NOT IS_DIRECTORY "${door_path}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${door_path}")
      endif()
    endforeach()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${DOOR_TREE} symbolic-ref -q HEAD
                    OUTPUT_VARIABLE door_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT door_branch STREQUAL "")
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${DOOR_TREE} rev-parse --git-path ${door_branch}
                      OUTPUT_VARIABLE door_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${door_path}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${door_path}")
      endif()
    endif()
  endif()
endif()
