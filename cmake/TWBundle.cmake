# Deliverables live inside bundle folders, in the build tree as in the install:
#   <build>/Applications/<Name>.app/Contents/{MacOS/<Name>,Resources/,Info.plist}
# because programs find their helpers and resources by those paths.
#
# tw_add_bundle(<target> NAME <Name> SOURCES ... [LIBS ...] [IDENTIFIER <id>]
#               [INSIDE <parent target> [AT <folder inside the parent, default Contents/Resources>]]
#               [RESOURCES <files> ...] [INSTALL_DIR <folder below the local Applications folder>]
#               [ICON <file.svg>] [INFO_KEYS <key> <value> [<key> <value> ...]]
#               [DESKTOP_COMMENT <text>] [APP_DESCRIPTION <text>] [MIME_TYPES <types> ...] [BIN_NAME <name>]
#               [NO_DESKTOP] [NO_INSTALL] [NO_APP_MARKER])
#   Builds an application bundle. A bundle INSIDE another is placed in that bundle's folder.
#   IDENTIFIER replaces the default "com.tarnwell.<Name>" (the bus name, preference domain and desktop entry
#   follow it). ICON is the program's own icon: copied into Contents/Resources, named by "CFBundleIconFile",
#   shown on its windows and its About box, and installed for its desktop entry. INFO_KEYS adds keys to
#   Info.plist, each followed by its value: a text, or TRUE / FALSE for a boolean.
#   Every application bundle carries Contents/Resources/TWUpdates.plist with the suite's version, and every
#   bundle that is not inside another (unless NO_APP_MARKER) Contents/Resources/TWApp.plist, the marker by
#   which the launcher lists it: "TWAppDescription" (APP_DESCRIPTION, else DESKTOP_COMMENT) and "TWGroupName"
#   "Corvina". An empty INSTALL_DIR installs the bundle directly in the local Applications folder.
#
# tw_add_bundle_tool(<target> NAME <Name> SOURCES ... [LIBS ...] INSIDE <parent target> [AT Contents/MacOS])
#   Builds a plain executable that lives inside another bundle (a helper or command-line tool).

set(TW_APPLICATIONS_DIR "${CMAKE_BINARY_DIR}/Applications")
set(TW_INSTALL_APPLICATIONS_DIR "${TW_LOCAL_ROOT}/Applications")

function(_tw_bundle_root out_var name inside at)
  if(inside)
    get_target_property(parent_root ${inside} TW_BUNDLE_ROOT)
    if(NOT at)
      set(at "Contents/Resources")
    endif()
    set(${out_var} "${parent_root}/${at}/${name}.app" PARENT_SCOPE)
  else()
    set(${out_var} "${TW_APPLICATIONS_DIR}/${name}.app" PARENT_SCOPE)
  endif()
endfunction()

# The <key>/<value> lines of extra Info.plist keys, from a list of key value pairs.
function(_tw_info_lines out_var)
  set(lines "")
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "INFO_KEYS takes pairs of a key and a value: ${pairs}")
  endif()
  while(pairs)
    list(POP_FRONT pairs key value)
    foreach(text key value)
      string(REPLACE "&" "&amp;" ${text} "${${text}}")
      string(REPLACE "<" "&lt;" ${text} "${${text}}")
      string(REPLACE ">" "&gt;" ${text} "${${text}}")
    endforeach()
    if(value STREQUAL "TRUE")
      string(APPEND lines "\t<key>${key}</key>\n\t<true/>\n")
    elseif(value STREQUAL "FALSE")
      string(APPEND lines "\t<key>${key}</key>\n\t<false/>\n")
    else()
      string(APPEND lines "\t<key>${key}</key>\n\t<string>${value}</string>\n")
    endif()
  endwhile()
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

function(_tw_copy_resources target dest)
  foreach(res IN LISTS ARGN)
    get_filename_component(abs "${res}" ABSOLUTE)
    get_filename_component(fname "${res}" NAME)
    if(IS_DIRECTORY "${abs}")
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${abs}" "${dest}/${fname}" VERBATIM)
    else()
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${abs}" "${dest}/${fname}" VERBATIM)
    endif()
  endforeach()
endfunction()

function(tw_add_bundle target)
  cmake_parse_arguments(B "NO_DESKTOP;CONSOLE;NO_INSTALL;NO_APP_MARKER"
                        "NAME;IDENTIFIER;INSIDE;AT;INSTALL_DIR;DESKTOP_COMMENT;APP_DESCRIPTION;BIN_NAME;ICON"
                        "SOURCES;LIBS;RESOURCES;MIME_TYPES;INFO_KEYS" ${ARGN})
  if(NOT B_IDENTIFIER)
    set(B_IDENTIFIER "com.tarnwell.${B_NAME}")
  endif()
  if("INSTALL_DIR" IN_LIST B_KEYWORDS_MISSING_VALUES)
    set(B_INSTALL_DIR "")
  elseif(NOT DEFINED B_INSTALL_DIR)
    set(B_INSTALL_DIR "Tarnwell/Corvina")
  endif()
  _tw_bundle_root(root "${B_NAME}" "${B_INSIDE}" "${B_AT}")

  add_executable(${target} ${B_SOURCES})
  tw_unity_build(${target})
  target_link_libraries(${target} PRIVATE ${B_LIBS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${B_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${root}/Contents/MacOS"
    TW_BUNDLE_ROOT "${root}")
  target_compile_definitions(${target} PRIVATE TW_BUNDLE_IDENTIFIER="${B_IDENTIFIER}")

  set(TW_PLIST_NAME "${B_NAME}")
  set(TW_PLIST_IDENTIFIER "${B_IDENTIFIER}")
  set(TW_PLIST_VERSION "${TW_BUNDLE_VERSION}")
  set(TW_PLIST_SHORT_VERSION "${TW_BUNDLE_SHORT_VERSION}")
  set(info_keys ${B_INFO_KEYS})
  if(B_ICON)
    get_filename_component(icon_name "${B_ICON}" NAME)
    list(APPEND info_keys CFBundleIconFile "${icon_name}")
  endif()
  _tw_info_lines(TW_PLIST_EXTRA ${info_keys})
  configure_file("${PROJECT_SOURCE_DIR}/cmake/Info.plist.in" "${root}/Contents/Info.plist" @ONLY)
  file(MAKE_DIRECTORY "${root}/Contents/Resources")
  file(WRITE "${root}/Contents/Resources/TWUpdates.plist"
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>TWGroupVersionString</key>\n\t<string>${TW_BUNDLE_SHORT_VERSION}</string>\n"
    "\t<key>TWGroupVersion</key>\n\t<string>${TW_BUNDLE_VERSION}</string>\n"
    "</dict>\n</plist>\n")
  if(NOT B_INSIDE AND NOT B_NO_APP_MARKER)
    if(NOT B_APP_DESCRIPTION)
      set(B_APP_DESCRIPTION "${B_DESKTOP_COMMENT}")
    endif()
    string(REPLACE "&" "&amp;" description "${B_APP_DESCRIPTION}")
    string(REPLACE "<" "&lt;" description "${description}")
    string(REPLACE ">" "&gt;" description "${description}")
    set(marker_lines "\t<key>TWAppDescription</key>\n\t<string>${description}</string>\n")
    string(APPEND marker_lines "\t<key>TWGroupName</key>\n\t<string>Corvina</string>\n")
    file(WRITE "${root}/Contents/Resources/TWApp.plist"
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n${marker_lines}</dict>\n</plist>\n")
  endif()
  _tw_copy_resources(${target} "${root}/Contents/Resources" ${B_RESOURCES} ${B_ICON})

  if(NOT B_INSIDE AND NOT B_NO_INSTALL)
    set(install_folder "${TW_INSTALL_APPLICATIONS_DIR}")
    if(NOT B_INSTALL_DIR STREQUAL "")
      string(APPEND install_folder "/${B_INSTALL_DIR}")
    endif()
    install(DIRECTORY "${root}" DESTINATION "${install_folder}" USE_SOURCE_PERMISSIONS)
    if(NOT B_BIN_NAME)
      string(TOLOWER "${B_NAME}" B_BIN_NAME)
      string(REPLACE " " "-" B_BIN_NAME "${B_BIN_NAME}")
    endif()
    set(installed_exe "${install_folder}/${B_NAME}.app/Contents/MacOS/${B_NAME}")
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin\")
      file(CREATE_LINK \"${installed_exe}\" \"\$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${B_BIN_NAME}\" SYMBOLIC)
      message(STATUS \"Linked: ${CMAKE_INSTALL_PREFIX}/bin/${B_BIN_NAME}\")")
    if(NOT B_NO_DESKTOP AND NOT B_CONSOLE)
      string(JOIN ";" mime ${B_MIME_TYPES})
      if(mime)
        set(mime "${mime};")
      endif()
      set(icon_line "")
      if(B_ICON)
        get_filename_component(icon_ext "${B_ICON}" LAST_EXT)
        install(FILES "${B_ICON}" DESTINATION share/icons/hicolor/scalable/apps RENAME "${B_IDENTIFIER}${icon_ext}")
        set(icon_line "Icon=${B_IDENTIFIER}\n")
      endif()
      set(desktop "${CMAKE_BINARY_DIR}/desktop/${B_IDENTIFIER}.desktop")
      file(WRITE "${desktop}" "[Desktop Entry]\nType=Application\nName=${B_NAME}\nComment=${B_DESKTOP_COMMENT}\nExec=${CMAKE_INSTALL_PREFIX}/bin/${B_BIN_NAME} %F\n${icon_line}Terminal=false\nCategories=AudioVideo;Video;\nMimeType=${mime}\n")
      install(FILES "${desktop}" DESTINATION share/applications)
    endif()
  endif()
endfunction()

function(tw_add_bundle_tool target)
  cmake_parse_arguments(B "" "NAME;INSIDE;AT" "SOURCES;LIBS" ${ARGN})
  if(NOT B_AT)
    set(B_AT "Contents/MacOS")
  endif()
  get_target_property(parent_root ${B_INSIDE} TW_BUNDLE_ROOT)
  add_executable(${target} ${B_SOURCES})
  tw_unity_build(${target})
  target_link_libraries(${target} PRIVATE ${B_LIBS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${B_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${parent_root}/${B_AT}")
endfunction()
