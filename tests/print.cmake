snip_add_test(test_print SOURCES test_print.cpp LIBS snip_print)
