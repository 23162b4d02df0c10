snip_add_test(test_libraryfile SOURCES test_libraryfile.cpp LIBS snip_library)
snip_add_test(test_edits SOURCES test_edits.cpp LIBS snip_library)
snip_add_test(test_search SOURCES test_search.cpp LIBS snip_library)
snip_add_test(test_settings SOURCES test_settings.cpp LIBS snip_settings)
