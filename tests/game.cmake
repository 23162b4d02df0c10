snip_add_test(test_game SOURCES test_game.cpp LIBS snip_game)
