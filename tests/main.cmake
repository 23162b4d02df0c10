snip_add_test(test_mainlayout SOURCES test_mainlayout.cpp LIBS snip_main)
snip_add_test(test_mainwindow SOURCES test_mainwindow.cpp LIBS snip_main)
snip_add_test(test_alwaysontop SOURCES test_alwaysontop.cpp LIBS snip_main X11)
