# The host's clock and the import patch that hands it to a plug-in, tried on small DLLs of
# their own that read the clock in each way a plug-in might.
add_library(clock_probe SHARED clock_probe_dll.cpp)
target_link_libraries(clock_probe PRIVATE winmm)

add_library(clock_lookup SHARED clock_lookup_dll.cpp)

add_library(clock_forwarder SHARED clock_forwarder_dll.cpp clock_forwarder.def)

# An import library that names the forwarder's export by ordinal alone.
find_program(QV_DLLTOOL i686-w64-mingw32-dlltool REQUIRED)
set(clock_ordinal_imports ${CMAKE_CURRENT_BINARY_DIR}/libclock_forwarder_ordinal.a)
add_custom_command(OUTPUT ${clock_ordinal_imports}
                   COMMAND ${QV_DLLTOOL} -d ${CMAKE_CURRENT_SOURCE_DIR}/clock_forwarder_imports.def
                           -l ${clock_ordinal_imports}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/clock_forwarder_imports.def)
add_custom_target(clock_ordinal_imports DEPENDS ${clock_ordinal_imports})
add_library(clock_ordinal SHARED clock_ordinal_dll.cpp)
add_dependencies(clock_ordinal clock_ordinal_imports clock_forwarder)
target_link_libraries(clock_ordinal PRIVATE ${clock_ordinal_imports})

set_target_properties(clock_probe clock_lookup clock_forwarder clock_ordinal PROPERTIES PREFIX "")

add_executable(clock_tests clock_tests.cpp)
target_link_libraries(clock_tests PRIVATE qv_test_support gtest_main)
add_dependencies(clock_tests clock_probe clock_lookup clock_ordinal)
qv_add_gtest(clock_tests)

# Programs that load the plug-ins themselves, with texture folders of their own.
add_executable(clock_plugin_tests clock_vortane_tests.cpp clock_golden_tests.cpp)
target_link_libraries(clock_plugin_tests PRIVATE qv_test_support qvhost_sound gtest_main)
target_compile_definitions(clock_plugin_tests PRIVATE QV_GOLDEN_FOLDER="Z:${CMAKE_CURRENT_SOURCE_DIR}/clock_golden")
qv_add_plugin_gtest(clock_plugin_tests clock)

# qvhost itself, run as a separate program.
add_executable(clock_render_tests clock_render_tests.cpp)
target_link_libraries(clock_render_tests PRIVATE qv_test_support gtest_main)
add_dependencies(clock_render_tests qvhost qv_textures)
qv_add_gtest(clock_render_tests)
