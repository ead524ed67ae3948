// The window messages through which the background index loaders of the footage readers report
// to the player's main window. Both are posted (never sent), so a loader never waits for the
// window, and never while the loader holds its source's lock.
#pragma once

#include "platform/ui/window_api.h"

// Index loading of a source started or ended.
//   wParam: the source id (CVideoSource::GetSourceId)
//   lParam: 1 when loading starts, 0 when it ends
inline constexpr UINT WM_INDEX_LOADING = WM_USER + 55;

// Frames indexed so far; posted at most about once a second while loading, and once at the end.
//   wParam: the number of frames in the index so far
//   lParam: the source id
inline constexpr UINT WM_INDEX_PROGRESS = WM_USER + 56;

// The flag values of WM_INDEX_LOADING.
inline constexpr LPARAM kIndexLoadingStarted = 1;
inline constexpr LPARAM kIndexLoadingEnded = 0;
