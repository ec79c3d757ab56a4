# The host's clock and the import patch that hands it to a plug-in, tried on the clock DLLs of
# tests/fixtures.
add_executable(clock_tests clock_tests.cpp)
target_link_libraries(clock_tests PRIVATE qv_test_support qv_test_main)
add_dependencies(clock_tests clock_probe clock_lookup clock_ordinal)
qv_add_gtest(clock_tests)

# Programs that load the plug-ins themselves, with texture folders of their own.
add_executable(clock_plugin_tests clock_vortane_tests.cpp clock_golden_tests.cpp)
target_link_libraries(clock_plugin_tests PRIVATE qv_test_support qvhost_sound qv_test_main)
target_compile_definitions(clock_plugin_tests PRIVATE QV_GOLDEN_FOLDER="Z:${CMAKE_CURRENT_SOURCE_DIR}/clock_golden")
qv_add_plugin_gtest(clock_plugin_tests clock)

# qvhost itself, run as a separate program.
add_executable(clock_render_tests clock_render_tests.cpp)
target_link_libraries(clock_render_tests PRIVATE qv_test_support qv_test_main)
add_dependencies(clock_render_tests qvhost qv_textures)
qv_add_gtest(clock_render_tests)
