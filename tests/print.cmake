snip_add_test(test_print SOURCES test_print.cpp LIBS snip_print)

# Ctrl+P through the real desktop layer to a CUPS queue. The program runs
# itself through test_print_cups.sh, which starts a private cupsd in a
# temporary folder; 77 (skipped) when cupsd or the CUPS-PDF driver is missing.
snip_add_test(test_print_cups SOURCES test_print_cups.cpp LIBS snip_main LABELS cups)
target_compile_definitions(test_print_cups PRIVATE
  SNIPWARD_CUPS_WRAPPER="${CMAKE_CURRENT_SOURCE_DIR}/test_print_cups.sh")
set_tests_properties(test_print_cups PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
