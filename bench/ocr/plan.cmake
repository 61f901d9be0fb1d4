# The ink count over a 100-megapixel picture decoded by the picture layer: the hot loop of tiled
# text recognition.
tw_pkg(tw_vips vips-cpp)
add_executable(ink_map_bench ink_map_bench.cpp)
target_link_libraries(ink_map_bench PRIVATE tw_ocr_plan tw_platform_picture tw_vips
    benchmark::benchmark)
