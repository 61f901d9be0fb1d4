# Tile geometry and ink measure of text recognition: pure code, shared by the recognition commands.
add_library(tw_ocr_plan STATIC
    tile_plan.cpp
)
target_include_directories(tw_ocr_plan PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tw_ocr_plan PUBLIC tw_core Threads::Threads)
