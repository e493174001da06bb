# Precompiled headers for the test programs. Each test source compiles about 150 000 lines of
# Qt's, the standard library's and GoogleTest's headers before a line of its own; one header
# precompiled for all test programs halves the compile time of a test source (6.8 s -> 3.7 s in
# a Debug build). The program's own libraries are left without: clang-tidy reads their compile
# commands and cannot read a GCC precompiled header.
# cmake -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds the tests without it.

# The target that owns the tests' precompiled header. Called once, before the first test
# program, with the libraries every test program links.
function(kavren_add_test_pch)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/kavren_test_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header of the test programs is made from this source.\n")
    add_library(kavren_test_pch OBJECT ${source})
    target_link_libraries(kavren_test_pch PRIVATE ${ARGN})
    target_include_directories(kavren_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # Only headers every test program can include: QtCore, QtNetwork, the standard library and
    # GoogleTest. A macro a test program defines on its command line must not change them.
    target_precompile_headers(kavren_test_pch PRIVATE
        ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h
        <gtest/gtest.h> <gmock/gmock.h>
        <QByteArray> <QCoreApplication> <QDir> <QElapsedTimer> <QFile> <QObject> <QProcess>
        <QRegularExpression> <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer>
        <chrono> <functional> <memory> <mutex> <thread> <vector>)
endfunction()

# Gives a test program the shared precompiled header, which also brings GoogleTest's printers
# for Qt's strings; without precompiled headers those are included on the command line.
function(kavren_use_test_pch target)
    if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
        target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
    else()
        target_precompile_headers(${target} REUSE_FROM kavren_test_pch)
        # A source of the program compiled into a test program compiles as in the program (and
        # clang-tidy, which reads every compile command of a source, sees no GCC header).
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
            if(NOT path MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
                set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endforeach()
    endif()
endfunction()
