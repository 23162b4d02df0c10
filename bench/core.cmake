snip_add_bench(bench_library SOURCES bench_library.cpp LIBS snip_main)
