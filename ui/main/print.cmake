# snip_print: the lines of the printout, apart from drawing them (which lives
# in snip_common, beside the other desktop services).
add_library(snip_print STATIC printout.cpp printout.h)
target_include_directories(snip_print PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snip_print PUBLIC snip_common)
