# tw_module(NAME SOURCES... LIBS ...): a module executable `tamberwick-helper-NAME` that the main
# helper executes for the commands whose libraries it alone loads.
function(tw_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(tamberwick-helper-${name} ${ARG_SOURCES})
    target_link_libraries(tamberwick-helper-${name} PRIVATE tw_core ${ARG_LIBS})
endfunction()

# tw_pkg(TARGET MODULES...): an imported target for pkg-config modules.
function(tw_pkg target)
    if(NOT TARGET ${target})
        pkg_check_modules(${target} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
        add_library(${target} ALIAS PkgConfig::${target})
    endif()
endfunction()
