# Warnings, hardening and sanitizers for every target of the project.
add_library(kavren_flags INTERFACE)
target_compile_options(kavren_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# On in the development and CI presets, so that a new warning fails the build where it was made.
# Off by default: a packager's newer compiler may warn about what ours does not.
option(KAVREN_WERROR "Treat compiler warnings as errors" OFF)
if(KAVREN_WERROR)
    target_compile_options(kavren_flags INTERFACE -Werror)
endif()
target_compile_definitions(kavren_flags INTERFACE
    QT_NO_FOREACH
    $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)

if(KAVREN_SANITIZE)
    add_compile_options(-fsanitize=${KAVREN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${KAVREN_SANITIZE})
endif()

# Coverage feedback for libFuzzer in every library the fuzz targets link.
if(KAVREN_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KAVREN_BUILD_FUZZ needs clang (use the fuzz preset)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
