snip_add_test(test_editor SOURCES test_editor.cpp LIBS snip_editor)
