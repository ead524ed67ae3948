# OpenCV is a reference for the analytics tests and benchmarks only (never linked into the
# product): the core, imgproc and video modules, found by hand because the Debian module packages
# ship no CMake or pkg-config files. Defines the interface target reelo_opencv (with
# REELO_HAVE_OPENCV=1) when all three are present.
if(NOT TARGET reelo_opencv)
    find_path(REELO_OPENCV_INCLUDE_DIR opencv2/video/background_segm.hpp PATH_SUFFIXES opencv4)
    find_library(REELO_OPENCV_CORE opencv_core)
    find_library(REELO_OPENCV_IMGPROC opencv_imgproc)
    find_library(REELO_OPENCV_VIDEO opencv_video)
    if(REELO_OPENCV_INCLUDE_DIR AND REELO_OPENCV_CORE AND REELO_OPENCV_IMGPROC AND REELO_OPENCV_VIDEO)
        add_library(reelo_opencv INTERFACE)
        target_include_directories(reelo_opencv SYSTEM INTERFACE ${REELO_OPENCV_INCLUDE_DIR})
        target_link_libraries(reelo_opencv INTERFACE ${REELO_OPENCV_VIDEO} ${REELO_OPENCV_IMGPROC}
            ${REELO_OPENCV_CORE})
        target_compile_definitions(reelo_opencv INTERFACE REELO_HAVE_OPENCV=1)
    else()
        message(STATUS "OpenCV (core, imgproc, video) not found: the analytics comparisons are skipped")
    endif()
endif()
