// Recording device contexts: a test facility of the drawing layer.
#pragma once

#include "platform/gdi/gdi.h"

#include <cstdint>
#include <string>
#include <vector>

// A recording DC is a memory DC (it draws into its selected bitmap as any memory DC does) that
// also keeps one record per drawing call made on it, so a test can check what was drawn, where,
// and with which pen, brush, colour and text. Recorded are MoveToEx, LineTo, Polyline, Polygon,
// Rectangle, Ellipse, FillRect, FrameRect, FillRgn, PaintRgn, FrameRgn, SetPixel, TextOutA and
// DrawTextA, each as called with valid arguments, in logical coordinates as given; calls that only
// add to an open path, and DT_CALCRECT measurements, draw nothing and are not recorded. Other DCs
// record nothing (the calls test one pointer).

struct GdiRecord {
    std::string call;          // the call's name: "LineTo", "Rectangle", "TextOutA", ...
    std::vector<POINT> points; // MoveToEx: the new position; LineTo: from and to; Polyline and
                               // Polygon: the points; SetPixel and TextOutA: the point given
    RECT rect{};               // Rectangle, Ellipse, FillRect, FrameRect, DrawTextA: as given;
                               // the region calls: the region's bounding box
    // What the call draws with: the pen's colour for lines and outlines, the brush's for fills
    // (the brush given to FillRect, FrameRect, FillRgn and FrameRgn), the text colour for text,
    // the colour given to SetPixel.
    COLORREF colour = 0;
    // The selected pen (the DC pen colour for DC_PEN); PS_NULL when it draws nothing.
    COLORREF penColour = 0;
    int penWidth = 0;
    int penStyle = PS_SOLID;
    // The brush the call fills with (see colour); BS_NULL for a hollow brush.
    COLORREF brushColour = 0;
    UINT brushStyle = BS_SOLID;
    // Text: the string (8-bit, as given), the DC's text colour, background mode and colour, the
    // selected font's height (LOGFONT lfHeight) and the DrawTextA format or the TextOutA text
    // alignment.
    std::string text;
    COLORREF textColour = 0;
    int bkMode = OPAQUE;
    COLORREF bkColour = 0;
    LONG fontHeight = 0;
    UINT format = 0;
    SIZE frame{}; // FrameRgn: the frame's width and height
};

// A recording memory DC, like CreateCompatibleDC(nullptr). Deleted with DeleteDC.
HDC CreateRecordingDC();
// The records of a recording DC in call order, cleared; empty for any other DC.
std::vector<GdiRecord> TakeGdiRecords(HDC hdc);

// How many drawing objects of a type (OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_REGION, OBJ_BITMAP, OBJ_PAL)
// the process has made so far, for tests that check what a drawing makes; 0 for other types.
uint64_t CountGdiObjectsMade(DWORD objectType);
