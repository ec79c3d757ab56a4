# A DLL as the player and the host look one up: by its bare name, without the "lib" in front.
#
#   qv_add_plugin_dll(<target> SOURCES <file>... [ENTRY [LIBRARY_NAME <name>]] [LINK <library>...])
#
# ENTRY: the DLL exports the stdcall QVProc undecorated, at ordinal 1, and nothing else. Inside
# the object it is QVProc@4; a .def made from plugin_entry.def.in names the export and the
# library (<name>, the target's own name by default), and stdcall fix-up binds the two.
# LINK: linked privately; a plug-in links frame for the record, or its scene, which brings it.
function(qv_add_plugin_dll target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ENTRY" "LIBRARY_NAME" "SOURCES;LINK")
  add_library(${target} SHARED ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(arg_LINK)
    target_link_libraries(${target} PRIVATE ${arg_LINK})
  endif()
  if(arg_ENTRY)
    set(QV_DLL_LIBRARY_NAME ${target})
    if(arg_LIBRARY_NAME)
      set(QV_DLL_LIBRARY_NAME ${arg_LIBRARY_NAME})
    endif()
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/plugin_entry.def.in ${def} @ONLY)
    target_sources(${target} PRIVATE ${def})
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()
