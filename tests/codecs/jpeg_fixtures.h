// JPEG test frames made with libjpeg at test time, their raw planes as libjpeg decodes them (integer
// "islow" inverse DCT, no upsampling), and splicing helpers that rewrite a frame's marker segments
// and its entropy-coded intervals. Header-only, shared by the codec and decoder-class suites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace jpeg_fixtures {

// A picture with texture in every block: gradients plus a deterministic pattern, so that the frames
// carry many AC coefficients.
inline std::vector<unsigned char> MakeRgbPicture(int width, int height, int seed = 0)
{
    // Pixels are stored interleaved as R, G, B, row by row, three bytes each.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    // The seed only shifts the starting state and the red offset, so the same seed always gives
    // the same picture.
    uint32_t state = 12345u + static_cast<uint32_t>(seed) * 7919u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A linear congruential step runs once per pixel, so each pixel's noise depends on how
            // many pixels came before it in raster order.
            state = state * 1664525u + 1013904223u;
            // The top five bits give 0..31, and subtracting 16 gives noise in -16..15.
            const int noise = static_cast<int>((state >> 24) & 31) - 16;
            unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
            // Red ramps from 0 at the left edge to 255 at the right edge; with width 64, x = 63
            // gives 63*255/63 = 255 before noise. The divisor falls back to 1 so that a
            // one-pixel-wide picture does not divide by zero.
            p[0] = clamp((x * 255) / (width > 1 ? width - 1 : 1) + noise + seed * 9);
            p[1] = clamp((y * 255) / (height > 1 ? height - 1 : 1) - noise);
            // Blue switches between about 40 and 220 on the parity of x/5 + y/3, which makes
            // diagonal stripes; for example, x = 5, y = 0 gives parity 1, so the value is 220 plus
            // noise/2.
            p[2] = clamp(((x / 5 + y / 3) % 2) * 180 + 40 + noise / 2);
        }
    }
    return rgb;
}

struct EncodeOptions {
    int width = 64;
    int height = 48;
    int lumaH = 2; // 2 x 2: 4:2:0, 2 x 1: 4:2:2
    int lumaV = 2;
    int quality = 75;
    bool optimize = false;
    int restartInterval = 0; // in MCUs
    int seed = 0;
    // A 16 x 16 macroblock (raster index) painted flat with flatRgb; -1 for none.
    int flatMacroblock = -1;
    unsigned char flatRgb[3] = {0, 0, 0};
};

inline std::vector<unsigned char> EncodeJpeg(const EncodeOptions& options)
{
    std::vector<unsigned char> rgb = MakeRgbPicture(options.width, options.height, options.seed);
    if (options.flatMacroblock >= 0) {
        // Macroblock columns are rounded up: width 64 gives 4 columns, so macroblock 5 starts at
        // pixel (16, 16).
        const int columns = (options.width + 15) / 16;
        const int mx = (options.flatMacroblock % columns) * 16;
        const int my = (options.flatMacroblock / columns) * 16;
        // A macroblock on the right or bottom edge is clipped to the picture.
        for (int y = my; y < my + 16 && y < options.height; ++y) {
            for (int x = mx; x < mx + 16 && x < options.width; ++x) {
                std::memcpy(&rgb[(static_cast<size_t>(y) * options.width + x) * 3], options.flatRgb, 3);
            }
        }
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // jpeg_mem_dest allocates the output buffer itself; it is copied into the result and freed
    // after the compressor is destroyed.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(options.width);
    cinfo.image_height = static_cast<JDIMENSION>(options.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults resets quality, coding and sampling, so every override must come after it.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantization tables to baseline values (at most 255).
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    cinfo.optimize_coding = options.optimize ? TRUE : FALSE;
    cinfo.restart_interval = static_cast<unsigned int>(options.restartInterval);
    // Chroma stays 1 x 1, so the luma factors alone set the subsampling, and an MCU covers lumaH*8
    // by lumaV*8 pixels.
    cinfo.comp_info[0].h_samp_factor = options.lumaH;
    cinfo.comp_info[0].v_samp_factor = options.lumaV;
    cinfo.comp_info[1].h_samp_factor = 1;
    cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = 1;
    cinfo.comp_info[2].v_samp_factor = 1;
    cinfo.write_JFIF_header = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const row pointers but only reads from them here.
        JSAMPROW row =
            const_cast<unsigned char*>(&rgb[static_cast<size_t>(cinfo.next_scanline) * options.width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> result(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return result;
}

// The component planes libjpeg decodes, each as wide and high as whole MCUs.
struct RawPlanes {
    bool ok = false;
    int width = 0;
    int height = 0;
    // Planes are in the frame's component order (Y, Cb, Cr for these frames), each at its own
    // sampled resolution.
    std::vector<unsigned char> plane[3];
    int planeWidth[3] = {};
    int planeHeight[3] = {};

    // There is no bounds check; x must be below planeWidth[component] and y below
    // planeHeight[component].
    unsigned char At(int component, int x, int y) const
    {
        return plane[component][static_cast<size_t>(y) * planeWidth[component] + x];
    }
};

struct ThrowingErrorManager {
    jpeg_error_mgr base;
};

// The standard error_exit would end the process; throwing instead lets DecodeRawPlanes reach its
// catch and report ok = false.
inline void FixtureErrorExit(j_common_ptr cinfo)
{
    (void)cinfo;
    throw 1;
}

inline RawPlanes DecodeRawPlanes(const std::vector<unsigned char>& jpeg)
{
    RawPlanes result;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jerr.error_exit = &FixtureErrorExit;
    jpeg_create_decompress(&cinfo);
    try {
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&cinfo, TRUE);
        // These settings must follow jpeg_read_header, which resets them. Raw output gives the
        // component planes without colour conversion or upsampling.
        cinfo.raw_data_out = TRUE;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.out_color_space = JCS_YCbCr;
        jpeg_start_decompress(&cinfo);
        // One iMCU row per call: for 4:2:0, max_v_samp_factor is 2, so each call reads 16 luma
        // rows.
        const int rowsPerCall = cinfo.max_v_samp_factor * DCTSIZE;
        // Rounded up, so height 48 gives 3 iMCU rows and height 50 gives 4.
        const int imcuRows = (static_cast<int>(cinfo.output_height) + rowsPerCall - 1) / rowsPerCall;
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            // For example, 64 x 48 at 4:2:0 has 4 MCUs per row, so the luma plane is 4*2*8 = 64
            // wide and each chroma plane is 32 wide.
            result.planeWidth[c] = static_cast<int>(cinfo.MCUs_per_row) * comp.h_samp_factor * DCTSIZE;
            // With 3 iMCU rows, luma is 3*2*8 = 48 high and chroma is 24 high.
            result.planeHeight[c] = imcuRows * comp.v_samp_factor * DCTSIZE;
            result.plane[c].assign(static_cast<size_t>(result.planeWidth[c]) * result.planeHeight[c], 0);
        }
        std::vector<JSAMPROW> rows[3];
        for (int c = 0; c < 3; ++c) {
            rows[c].resize(static_cast<size_t>(cinfo.comp_info[c].v_samp_factor) * DCTSIZE);
        }
        for (int imcu = 0; imcu < imcuRows; ++imcu) {
            JSAMPARRAY arrays[3];
            for (int c = 0; c < 3; ++c) {
                const int rowsHere = cinfo.comp_info[c].v_samp_factor * DCTSIZE;
                for (int r = 0; r < rowsHere; ++r) {
                    // The row pointers aim straight into the plane, so libjpeg writes each iMCU
                    // row in place with no extra copy.
                    rows[c][r] =
                        &result.plane[c][static_cast<size_t>(imcu * rowsHere + r) * result.planeWidth[c]];
                }
                arrays[c] = rows[c].data();
            }
            jpeg_read_raw_data(&cinfo, arrays, static_cast<JDIMENSION>(rowsPerCall));
        }
        // These are the image dimensions, which can be smaller than the padded plane sizes.
        result.width = static_cast<int>(cinfo.output_width);
        result.height = static_cast<int>(cinfo.output_height);
        jpeg_finish_decompress(&cinfo);
        result.ok = true;
    } catch (int) {
        // The planes may be partly filled here, so callers must check ok before reading them.
        result.ok = false;
    }
    // Reached on both the success and the error path.
    jpeg_destroy_decompress(&cinfo);
    return result;
}

// A frame cut into its marker segments (marker code and the bytes after the marker, length field
// included) up to and including SOS, the entropy-coded intervals between restart markers, and the
// restart marker codes after each interval.
struct FrameParts {
    std::vector<std::pair<int, std::vector<unsigned char>>> segments; // up to and including SOS
    std::vector<std::vector<unsigned char>> intervals;
    std::vector<int> restartMarkers; // restartMarkers[i] follows intervals[i]
};

inline FrameParts SplitFrame(const std::vector<unsigned char>& jpeg)
{
    FrameParts parts;
    // Assumes the frame begins with the two-byte SOI. Each segment is read as FF, a code, and a
    // big-endian length.
    size_t p = 2; // after SOI
    while (p + 4 <= jpeg.size()) {
        const int marker = jpeg[p + 1];
        // The length counts its own two bytes; for example, 00 43 stores 67 bytes starting at p +
        // 2.
        const size_t length = static_cast<size_t>(jpeg[p + 2]) * 256 + jpeg[p + 3];
        parts.segments.emplace_back(
            marker, std::vector<unsigned char>(jpeg.begin() + static_cast<long>(p + 2),
                                               jpeg.begin() + static_cast<long>(p + 2 + length)));
        p += 2 + length;
        // SOS is the last header segment, and entropy-coded data follows it.
        if (marker == 0xDA) {
            break;
        }
    }
    std::vector<unsigned char> current;
    while (p < jpeg.size()) {
        // FF 00 is a stuffed byte and stays in the interval as two bytes; FF followed by anything
        // else ends the interval.
        if (jpeg[p] == 0xFF && p + 1 < jpeg.size() && jpeg[p + 1] != 0x00) {
            const int code = jpeg[p + 1];
            // An interval is pushed even when it is empty, so n restart markers give n + 1
            // intervals.
            parts.intervals.push_back(current);
            current.clear();
            if (code >= 0xD0 && code <= 0xD7) {
                parts.restartMarkers.push_back(code);
                p += 2;
                continue;
            }
            // Any marker other than RST0..RST7 ends the scan and is dropped; JoinFrame always
            // writes EOI again.
            break; // EOI
        }
        current.push_back(jpeg[p]);
        ++p;
    }
    return parts;
}

// Joins the parts again; keep[i] false leaves interval i out (its restart marker stays). extra is
// placed before the SOS segment.
inline std::vector<unsigned char> JoinFrame(const FrameParts& parts, const std::vector<bool>& keep = {},
                                            const std::vector<unsigned char>& extra = {})
{
    // SOI is always written first and EOI always last, whatever the parts hold.
    std::vector<unsigned char> out = {0xFF, 0xD8};
    for (const auto& [marker, bytes] : parts.segments) {
        if (marker == 0xDA) {
            // extra goes before every SOS entry, and SplitFrame stores only one.
            out.insert(out.end(), extra.begin(), extra.end());
        }
        out.push_back(0xFF);
        out.push_back(static_cast<unsigned char>(marker));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    for (size_t i = 0; i < parts.intervals.size(); ++i) {
        // An empty keep keeps every interval. Otherwise keep needs at least one entry per
        // interval.
        if (keep.empty() || keep[i]) {
            out.insert(out.end(), parts.intervals[i].begin(), parts.intervals[i].end());
        }
        // Only the last interval has no restart marker after it, so dropping an interval still
        // keeps the restart numbering.
        if (i < parts.restartMarkers.size()) {
            out.push_back(0xFF);
            out.push_back(static_cast<unsigned char>(parts.restartMarkers[i]));
        }
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Removes every segment with the given marker code.
inline FrameParts WithoutSegments(FrameParts parts, int marker)
{
    // Kept segments stay in their original order.
    std::vector<std::pair<int, std::vector<unsigned char>>> kept;
    for (auto& segment : parts.segments) {
        if (segment.first != marker) {
            kept.push_back(segment);
        }
    }
    parts.segments = kept;
    return parts;
}

// The segment of a marker (the first one), or null.
inline std::vector<unsigned char>* FindSegment(FrameParts& parts, int marker)
{
    // The returned pointer points into parts.segments and stays valid only while that vector is
    // not resized.
    for (auto& segment : parts.segments) {
        if (segment.first == marker) {
            return &segment.second;
        }
    }
    return nullptr;
}

// An FF A8 map segment of form 0 (or 1) with the given unpacked entries.
inline std::vector<unsigned char> MakeMapSegment(const std::vector<int>& entries, int form = 0)
{
    // Four 2-bit entries are packed per byte, first entry in the top bits; for example, entries
    // {1, 2, 3} give 0x40 | 0x20 | 0x0C = 0x6C.
    std::vector<unsigned char> packed((entries.size() + 3) / 4, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        packed[i / 4] = static_cast<unsigned char>(packed[i / 4] | ((entries[i] & 3) << (6 - 2 * (i % 4))));
    }
    std::vector<unsigned char> out = {0xFF, 0xA8};
    // The length counts the length field, the form byte and the entry count (2 bytes for form 0, 4
    // for form 1); for example, three entries in form 0 give 5 + 1 = 6.
    const size_t length = (form == 0 ? 5 : 7) + packed.size();
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.push_back(static_cast<unsigned char>(length & 0xFF));
    out.push_back(static_cast<unsigned char>(form));
    const size_t n = entries.size();
    if (form == 1) {
        out.push_back(static_cast<unsigned char>((n >> 24) & 0xFF));
        out.push_back(static_cast<unsigned char>((n >> 16) & 0xFF));
    }
    // The entry count is big-endian, and its low 16 bits are written for both forms.
    out.push_back(static_cast<unsigned char>((n >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(n & 0xFF));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace jpeg_fixtures
