# Makes the default template archives in OUT: each template bundle laid out in a scratch folder, then zipped
# with the bundle folder at the archive's top.
if(NOT OUT)
  message(FATAL_ERROR "OUT is not set")
endif()
set(work "${OUT}/.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}" "${OUT}")

set(settings [=[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>customDestinations</key>
	<dict/>
</dict>
</plist>
]=])

function(make_template name)
  set(bundle "${work}/${name}.sbt")
  file(MAKE_DIRECTORY "${bundle}/Files")
  file(WRITE "${bundle}/Settings.plist" "${settings}")
  foreach(entry IN LISTS ARGN)
    if(entry MATCHES "/$")
      file(MAKE_DIRECTORY "${bundle}/Files/${entry}")
    else()
      file(WRITE "${bundle}/Files/${entry}" "")
    endif()
  endforeach()
  file(REMOVE "${OUT}/${name}.zip")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${OUT}/${name}.zip" --format=zip "${name}.sbt"
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not archive ${name}")
  endif()
endfunction()

make_template("Editing Template"
  "Footage/Camera A/" "Footage/Camera B/" "Audio/Music/" "Audio/Sound Effects/" "Graphics/" "Exports/"
  "Project Files/Template.fcp" "Documents/[Client] Notes.txt")
make_template("Photo Shoot"
  "Raw/" "Selects/" "Retouched/" "Delivery/" "[Job] Brief.txt")
file(REMOVE_RECURSE "${work}")
