# tw_module(NAME SOURCES... LIBS ...): a module executable `tamberwick-helper-NAME` that the main
# helper executes for the commands whose libraries it alone loads.
function(tw_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(tamberwick-helper-${name} ${ARG_SOURCES})
    target_link_libraries(tamberwick-helper-${name} PRIVATE tw_core ${ARG_LIBS})
    if(TW_SANITIZE)
        target_sources(tamberwick-helper-${name}
                       PRIVATE ${CMAKE_SOURCE_DIR}/src/main/module_sanitizer_rules.cpp)
    endif()
    add_dependencies(helper-executables tamberwick-helper-${name})
endfunction()

# tw_loadable(TARGET FILE NAME FOR LAYER DEFINE MACRO SOURCES...): our own shared object `NAME.so`,
# built beside the executables (where the loadable layer looks for it) whenever LAYER is built, and
# opened by LAYER only for the requests that need the libraries it links. LAYER's code names the
# file through MACRO, so the name is written only here.
function(tw_loadable target)
    cmake_parse_arguments(ARG "" "FILE;FOR;DEFINE" "SOURCES" ${ARGN})
    add_library(${target} MODULE ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${ARG_FILE} PREFIX "" SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    add_dependencies(${ARG_FOR} ${target})
    target_compile_definitions(${ARG_FOR} PRIVATE ${ARG_DEFINE}="${ARG_FILE}.so")
endfunction()

# tw_pkg(TARGET MODULES...): an imported target for pkg-config modules.
function(tw_pkg target)
    if(NOT TARGET ${target})
        pkg_check_modules(${target} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
        add_library(${target} ALIAS PkgConfig::${target})
    endif()
endfunction()
