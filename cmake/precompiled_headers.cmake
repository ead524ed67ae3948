# Precompiled headers: the headers that nearly every translation unit of a group of targets parses,
# compiled once per group. Each group's header is made by one target and reused by the others of
# the group (they share their compile flags), so a cold build compiles three headers in all.
#
#   libraries outside platform/: the standard library and the platform layer's public headers
#   platform/: the same with the Qt headers its window and drawing areas use
#   tests and benchmarks: the same with GoogleTest and the Qt headers of the tests
#
# The groups keep the seams: the libraries outside platform/ precompile nothing from Qt (they have
# no Qt include paths, and a Qt header in their precompiled header would hide a leak). Only with
# -DREELO_PCH=ON (off by default: see CMakeLists.txt); the default build also checks that every
# file includes what it uses.

set(REELO_PCH_STD
    <algorithm>
    <array>
    <atomic>
    <chrono>
    <cmath>
    <condition_variable>
    <cstdint>
    <cstdio>
    <cstdlib>
    <cstring>
    <functional>
    <map>
    <memory>
    <mutex>
    <optional>
    <set>
    <string>
    <thread>
    <unordered_map>
    <utility>
    <vector>)

# The platform layer's public headers that most files outside it include.
set(REELO_PCH_PLATFORM
    "${PROJECT_SOURCE_DIR}/platform/win32/win_types.h"
    "${PROJECT_SOURCE_DIR}/platform/win32/last_error.h"
    "${PROJECT_SOURCE_DIR}/platform/win32/sync.h"
    "${PROJECT_SOURCE_DIR}/platform/mfc/cstring.h"
    "${PROJECT_SOURCE_DIR}/platform/gdi/gdi.h"
    "${PROJECT_SOURCE_DIR}/platform/ui/window_api.h")

set(REELO_PCH_QT
    <QApplication>
    <QImage>
    <QPainter>
    <QWidget>)

# The first target of a group makes its header; the others reuse it. The headers are C++ ones: C
# sources of the target are left out.
function(reelo_precompile target group)
    if(NOT REELO_PCH)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
        if(source MATCHES "\\.c$")
            set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
    get_property(maker GLOBAL PROPERTY REELO_PCH_MAKER_${group})
    if(maker)
        target_precompile_headers(${target} REUSE_FROM ${maker})
    else()
        target_precompile_headers(${target} PRIVATE ${ARGN})
        set_property(GLOBAL PROPERTY REELO_PCH_MAKER_${group} ${target})
    endif()
endfunction()

function(reelo_use_library_pch target)
    reelo_precompile(${target} libraries ${REELO_PCH_STD} ${REELO_PCH_PLATFORM})
endfunction()

function(reelo_use_platform_pch target)
    reelo_precompile(${target} platform ${REELO_PCH_STD} ${REELO_PCH_QT} ${REELO_PCH_PLATFORM})
endfunction()

function(reelo_use_test_pch target)
    reelo_precompile(${target} tests ${REELO_PCH_STD} <gtest/gtest.h> ${REELO_PCH_QT} ${REELO_PCH_PLATFORM})
endfunction()
