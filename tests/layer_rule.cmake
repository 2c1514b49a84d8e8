# The layer rule, proved against the build's own include directories: in
# each layer a file that includes what its layer may see compiles, and a file
# that includes anything else does not. Every include in the layers' sources
# is written "layer/file.h", so no relative path can step around the rule.
#
# Run by CTest as: cmake -DCXX=... -DSOURCE_DIR=... -DWORK_DIR=...
#   -DPLATFORM=dirs -DDOORKIT=dirs -DAPP=dirs -DLOGO=dirs -DWATCH=dirs -DIMPORT=dirs -P layer_rule.cmake
# where each dirs is the library's include directories joined with "|".

set(failures "")

function(probe layer dirs header expect_ok)
  if(NOT EXISTS ${SOURCE_DIR}/${header})
    set(failures "${failures}\n  ${layer}: the probe names ${header}, which is not in the tree" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "|" ";" dir_list "${dirs}")
  set(flags -std=c++17 -fsyntax-only)
  foreach(dir ${dir_list})
    list(APPEND flags -I${dir})
  endforeach()
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(file ${WORK_DIR}/${name}.cpp)
  file(WRITE ${file} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} ${file} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(expect_ok AND NOT result EQUAL 0)
    set(failures "${failures}\n  ${layer}: may include ${header}, but it does not compile:\n${errors}" PARENT_SCOPE)
  elseif(NOT expect_ok AND result EQUAL 0)
    set(failures "${failures}\n  ${layer}: must not see ${header}, yet it compiles" PARENT_SCOPE)
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK_DIR})

foreach(header platform/dos.h platform/video.h platform/cp437.h)
  probe(platform "${PLATFORM}" ${header} TRUE)
endforeach()
foreach(header doorkit/door.h app/dictionary.h logo/logo.h)
  probe(platform "${PLATFORM}" ${header} FALSE)
endforeach()

foreach(header doorkit/door.h doorkit/kit.h doorkit/text_file.h platform/video.h platform/dos.h)
  probe(doorkit "${DOORKIT}" ${header} TRUE)
endforeach()
foreach(header app/dictionary.h logo/logo.h)
  probe(doorkit "${DOORKIT}" ${header} FALSE)
endforeach()

foreach(header app/dictionary.h doorkit/door.h platform/dos.h platform/dos_errors.h)
  probe(app "${APP}" ${header} TRUE)
endforeach()
foreach(header doorkit/kit.h doorkit/text_file.h platform/video.h platform/clock.h platform/keyboard.h
               logo/logo.h)
  probe(app "${APP}" ${header} FALSE)
endforeach()

foreach(header logo/logo.h logo/crunched_screen.h platform/video.h)
  probe(logo "${LOGO}" ${header} TRUE)
endforeach()
foreach(header doorkit/door.h app/dictionary.h)
  probe(logo "${LOGO}" ${header} FALSE)
endforeach()

foreach(header platform/video.h platform/keyboard.h platform/terminal_view.h platform/bus.h)
  probe(watch "${WATCH}" ${header} TRUE)
endforeach()
foreach(header doorkit/door.h doorkit/kit.h app/dictionary.h logo/logo.h)
  probe(watch "${WATCH}" ${header} FALSE)
endforeach()

foreach(header import/import.h app/dictionary.h doorkit/door.h platform/cp437.h)
  probe(import "${IMPORT}" ${header} TRUE)
endforeach()
foreach(header doorkit/kit.h doorkit/text_file.h platform/dos.h platform/video.h platform/keyboard.h logo/logo.h)
  probe(import "${IMPORT}" ${header} FALSE)
endforeach()
foreach(header import/import.h)
  probe(app "${APP}" ${header} FALSE)
  probe(doorkit "${DOORKIT}" ${header} FALSE)
endforeach()

# The spelling: a quoted include names a layer's directory and a header in it.
foreach(layer platform doorkit app logo watch import)
  file(GLOB sources ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      if(NOT included MATCHES "^(platform|doorkit|app|logo|import)/[A-Za-z0-9_]+\\.h$")
        set(failures "${failures}\n  ${source}: #include \"${included}\" is not written \"layer/file.h\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "The layer rule is broken:${failures}")
endif()
message(STATUS "The layer rule holds")
