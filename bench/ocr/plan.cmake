# The ink count over a 100-megapixel picture: the hot loop of tiled text recognition.
add_executable(ink_map_bench ink_map_bench.cpp)
target_link_libraries(ink_map_bench PRIVATE tw_ocr_plan benchmark::benchmark)
