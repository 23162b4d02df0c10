# Reliability: replays of the fuzz targets' inputs, hand-edited settings,
# and saves that fail part-way (scripts/test-sanitize.sh, test-fuzz.sh and
# test-e2e.sh run the rest).
snip_add_test(test_reliability SOURCES test_reliability.cpp LIBS snip_library snip_settings)
target_compile_definitions(test_reliability PRIVATE SNIPWARD_SOURCE_FALLBACK="${PROJECT_SOURCE_DIR}")

snip_add_test(test_reliability_settings SOURCES test_reliability_settings.cpp LIBS snip_main)

# The helper that test_savefaults starts and that is killed in mid-save.
add_executable(test_savefaults_helper test_savefaults_helper.cpp)
target_link_libraries(test_savefaults_helper PRIVATE snip_main)
target_include_directories(test_savefaults_helper PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
snip_add_test(test_savefaults SOURCES test_savefaults.cpp LIBS snip_main)
target_compile_definitions(test_savefaults PRIVATE SAVEFAULT_HELPER="$<TARGET_FILE:test_savefaults_helper>")
add_dependencies(test_savefaults test_savefaults_helper)
