# Tile geometry and ink measure of text recognition, shared by the recognition commands. Pure
# computation over pixels handed in: no decoder, no recogniser.
add_library(tw_ocr_plan STATIC
    tile_plan.cpp
    ink_map.cpp
)
target_include_directories(tw_ocr_plan PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tw_ocr_plan PUBLIC tw_core tw_platform_parallel)
# The ink count is the hot loop over every pixel of a picture: let the compiler vectorise it.
set_source_files_properties(ink_map.cpp PROPERTIES COMPILE_OPTIONS
    "$<$<NOT:$<CONFIG:Debug>>:-O3>")
