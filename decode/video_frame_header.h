// The stored video frame: a 40-byte little-endian header laid out as BITMAPINFOHEADER, followed at
// offset 40 by the compressed payload. Frames of the two MPEG stream codecs carry no header and are
// raw MPEG data (a video PES packet or a program-stream pack).
//
// biCompression holds the codec tag: bytes 16..18 the three-letter codec code, byte 19 the frame
// kind letter ("MJPG" is stored as the bytes 'M' 'J' 'P' 'G', the little-endian value 0x47504A4D).
// biSizeImage is the payload length, so a stored frame is biSize + biSizeImage bytes long.
// biClrUsed carries the frame flags below; biClrImportant, for JPEG frames only, selects the JPEG
// decoding path (2 the built-in decoder, 1 the baseline JPEG library, else the "JPEGFastDecompress"
// setting).
//
// Every reader here takes the number of bytes present and reads nothing beyond it.
#pragma once

#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

typedef BITMAPINFOHEADER VideoFrameHeader;

inline constexpr int kVideoFrameHeaderSize = 40;
static_assert(sizeof(VideoFrameHeader) == kVideoFrameHeaderSize, "the stored frame header is 40 bytes");

// Picture size limits of a valid header.
inline constexpr LONG kMaxFrameWidth = 25600;
inline constexpr LONG kMaxFrameHeight = 9600;

// Codec types: plain numbers shared by the readers, the frame decoder and the decoder classes.
inline constexpr int kCodecTypeUnknown = 0;  // unrecognised tag
inline constexpr int kCodecTypeMjpeg = 1;    // produced by no tag
inline constexpr int kCodecTypeMpeg2 = 2;    // raw frame 00 00 01 E0
inline constexpr int kCodecTypeMjp = 3;      // "MJP"
inline constexpr int kCodecTypeMpeg4 = 4;    // "MP4"
inline constexpr int kCodecTypeJpeg = 5;     // "JPE"
inline constexpr int kCodecTypeJpeg2000 = 6; // "J2K"
inline constexpr int kCodecTypeHik = 7;      // "HIK"
inline constexpr int kCodecTypeH264 = 8;     // "264"
inline constexpr int kCodecTypeIpp = 9;      // "IPP" (H.264)
inline constexpr int kCodecTypeMpegPs = 10;  // raw frame 00 00 01 BA
inline constexpr int kCodecTypeH263 = 11;    // "263"
inline constexpr int kCodecTypeH265 = 12;    // "265"
inline constexpr int kCodecTypeLast = 12;

// Frame kinds. Key frames are kinds 1, 4 and 5.
inline constexpr int kFrameKindNone = 0;
inline constexpr int kFrameKindIntra = 1;         // "G" or "I"
inline constexpr int kFrameKindPredicted = 2;     // "P"
inline constexpr int kFrameKindBidirectional = 3; // "B"
inline constexpr int kFrameKindKeyUntagged = 4;   // key frame produced by no tag
inline constexpr int kFrameKindKey = 5;           // "K"
inline constexpr int kFrameKindE = 6;             // "E", not a key frame

// Frame flags in biClrUsed.
inline constexpr DWORD kFrameFlagTiledJpeg = 0x80000000u; // JPEG frame holding several pictures side by side
inline constexpr DWORD kFrameFlag30 = 0x40000000u;
inline constexpr DWORD kFrameFlag29 = 0x20000000u;

// Copies the header at the start of data into *header. False (and *header zeroed) when data is null
// or fewer than 40 bytes are present.
BOOL ReadVideoFrameHeader(const void* data, SIZE_T length, VideoFrameHeader* header);

// The length of the stored frame at the start of data (biSize + biSizeImage), checked against the
// bytes present: 0 when the header is incomplete, biSize is below 40 (such a frame would not move a
// reader forward past its own header) or the frame runs past length.
SIZE_T GetStoredFrameLength(const void* data, SIZE_T length);

// Returns the frame kind and stores the codec type through codecType when it is not null. A frame
// opening with 00 00 01 E0 is type 2, with 00 00 01 BA type 10, their kind from the MPEG picture
// header within the first 256 bytes (GetMpegFrameKind); any other frame is read by its tag: the
// codec letters give the type, the kind letter the kind, independently of each other. length is the
// number of bytes readable at frame; the default suits a bare header. A null frame or one too short
// for what is tested yields type 0 and kind 0.
int ReadFrameCodecTag(const void* frame, int* codecType, SIZE_T length = kVideoFrameHeaderSize);

// True for kinds 1, 4 and 5; only the low byte of kind is tested.
BOOL IsKeyFrameKind(int kind);

// The codec's display name: "Unknown", "MJPEG", "MPEG2", "AZTECH", "MPEG4", "JPEG", "JPEG2K", "H264"
// (types 7, 8, 9), "SANYO", "H263", "H265"; "Unknown" outside 0..12.
LPCSTR GetCodecName(int codecType);

// The four tag bytes for a codec type and kind as stored in biCompression; 0 for every pair that
// has no tag.
DWORD MakeFrameCodecTag(int codecType, int kind);

// True when 1 <= width <= 25600 and 1 <= height <= 9600; false for a null header.
BOOL IsValidImageSize(const VideoFrameHeader* header);

// 2 for the one-field pictures (width 704, 720 or 960 with height 240 or 288), else 1 (also for a
// null header).
int GetFieldsPerFrame(const VideoFrameHeader* header);

// The height a picture is shown at: doubled for widths 704, 720, 960 with height 240 or 288, halved
// for widths 352, 360 with height 480 or 576, else unchanged.
int GetDisplayHeight(int width, int height);

// Stream probes over raw codec data. Each reads only [data, data + length).

// MPEG-4 Part 2: the kind of the first VOP (00 00 01 B6) by vop_coding_type: I 5, P 2, B 3, sprite
// 0; 0 without a VOP.
int GetMpeg4FrameKind(const BYTE* data, int length);
// H.264 Annex B: the NAL header byte behind a start code (00 00 01 or 00 00 00 01) at offset 0, or
// at offset 2 when the first two bytes are not both zero: 0x09, 0x65, 0x67 give 5; 0x21, 0x41, 0x61
// give 2; anything else 0.
int GetH264FrameKind(const BYTE* data, int length);
// HEVC Annex B, the same start-code rule: NAL header byte 0x26 (IDR_W_RADL) gives 5, 0x02 (TRAIL_R)
// gives 2, anything else 0.
int GetHevcFrameKind(const BYTE* data, int length);
// H.263 picture header: 5 intra, 2 inter, 0 unknown (also for 7 bytes or fewer).
int GetH263FrameKind(const BYTE* data, int length);

// MPEG-4 start-code classes, by the byte after 00 00 01.
BOOL IsMpeg4VoStartCode(int code);  // 0x00..0x1F
BOOL IsMpeg4VolStartCode(int code); // 0x20..0x2F
BOOL IsMpeg4VopStartCode(int code); // 0xB6

// Offset of the first 00 00 01 code in [data, data + length), or -1.
int FindStartCodeAt(const BYTE* data, int length, int code);
// The same as an address; null when absent.
const BYTE* FindStartCodePointer(const BYTE* data, int length, int code);

// Searches the first 200 bytes of an MPEG-4 stream for a VO start code directly followed by the VOL
// start code of the same number (VO code + 0x20) and a further start code behind the VOL. Returns the
// address of the VO start code and stores in *headerLength the length from there up to the further
// start code; null (and 0) when there is no such header.
const BYTE* FindMpeg4VolHeader(const BYTE* data, int length, int* headerLength);

// For a stream head that opens with a VO start code followed by a VOL start code: writes id into the
// VO start code's last byte and id + 0x20 into the VOL's. Nothing otherwise.
void SetMpeg4StreamIds(BYTE* data, int length, int id);

// Reads the picture size from the first SOF0 marker (FF C0) of a JPEG picture: 1 when found, else 0
// with the defaults 352 x 240.
int ReadJpegFrameSize(const BYTE* data, int length, int* width, int* height);

// Joins a buffer of video PES packets (00 00 01 E0): the first packet is moved to the start and the
// payload (bytes behind the 12-byte header) of every later packet marked as a continuation (bytes
// 9..11 FF FF FF) is appended to it; the first packet's PES_packet_length becomes the joined length
// less 6. Returns the joined length; 0 when a second packet is not a continuation, a continuation
// comes before any first packet, or a packet is shorter than its header.
int JoinPesContinuations(BYTE* buffer, int length);
