snip_add_test(test_startup SOURCES test_startup.cpp LIBS snip_startup)
