// Writes the seed corpus of jpeg2000_fuzz into a folder: JP2 files of one and of three components
// (the chroma at full and at half resolution), lossless and lossy, tiled, and cut and damaged forms,
// all made by OpenJPEG's encoder.
#include "seed_folder.h"

#include <openjpeg.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The encoder's output stream over a growing byte vector.
struct OutputBytes {
    // Grows only through Reach, so it always covers every byte the encoder has written or skipped
    // past.
    std::vector<unsigned char> bytes;
    // The encoder's write point; a seek may move it back inside the vector or beyond its end.
    size_t position = 0;

    // Zero-fills up to end when the vector is shorter, so a skip or a seek past the end leaves a
    // gap the next write can land in.
    void Reach(size_t end)
    {
        if (bytes.size() < end) {
            bytes.resize(end);
        }
    }
};

// Extends the vector to position + count before copying, so writes after a backward seek overwrite
// in place and writes past the end append.
OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* out = static_cast<OutputBytes*>(user);
    out->Reach(out->position + count);
    std::memcpy(out->bytes.data() + out->position, buffer, count);
    out->position += count;
    return count;
}

// Moves forward and extends at once, so the skipped span exists as zero bytes even if nothing is
// written there later.
OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user)
{
    auto* out = static_cast<OutputBytes*>(user);
    out->position += static_cast<size_t>(count);
    out->Reach(out->position);
    return count;
}

// Only moves the write point; WriteBytes or SkipBytes grows the vector when data follows.
OPJ_BOOL SeekBytes(OPJ_OFF_T position, void* user)
{
    static_cast<OutputBytes*>(user)->position = static_cast<size_t>(position);
    return OPJ_TRUE;
}

struct Picture {
    int width = 32;
    int height = 24;
    int components = 1;
    int chromaFactor = 1; // the subsampling of components 1 and 2
    float rate = 0;       // 0: lossless
    int tileSize = 0;     // 0: one tile
};

// Returns an empty vector if the image cannot be made or any encoder step fails.
std::vector<unsigned char> EncodePicture(const Picture& picture)
{
    std::vector<opj_image_cmptparm_t> parameters(static_cast<size_t>(picture.components));
    for (size_t c = 0; c < parameters.size(); ++c) {
        const OPJ_UINT32 factor = c == 0 ? 1 : static_cast<OPJ_UINT32>(picture.chromaFactor);
        opj_image_cmptparm_t& p = parameters[c];
        std::memset(&p, 0, sizeof p);
        p.dx = factor;
        p.dy = factor;
        // Ceiling division, so subsampled planes cover odd sizes: a width of 33 with factor 2
        // gives 17 samples, and 32 by 24 with factor 4 gives 8 by 6.
        p.w = (static_cast<OPJ_UINT32>(picture.width) + factor - 1) / factor;
        p.h = (static_cast<OPJ_UINT32>(picture.height) + factor - 1) / factor;
        p.prec = 8;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(parameters.size()), parameters.data(),
                                          picture.components == 3 ? OPJ_CLRSPC_SYCC : OPJ_CLRSPC_GRAY);
    if (image == nullptr) {
        return {};
    }
    // The reference grid spans the full picture while each component's w and h stay subsampled.
    image->x1 = static_cast<OPJ_UINT32>(picture.width);
    image->y1 = static_cast<OPJ_UINT32>(picture.height);
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& component = image->comps[c];
        for (OPJ_UINT32 i = 0; i < component.w * component.h; ++i) {
            // A per-component ramp with a different step and offset, so the planes differ:
            // component 0 holds i * 5 mod 256.
            component.data[i] = static_cast<OPJ_INT32>((i * (5 + c * 3) + c * 40) % 256);
        }
    }
    opj_cparameters_t encode;
    opj_set_default_encoder_parameters(&encode);
    encode.tcp_numlayers = 1;
    encode.tcp_rates[0] = picture.rate;
    encode.cp_disto_alloc = 1;
    encode.numresolution = 3;
    if (picture.tileSize > 0) {
        encode.tile_size_on = OPJ_TRUE;
        encode.cp_tdx = picture.tileSize;
        encode.cp_tdy = picture.tileSize;
    }
    OutputBytes out;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_create(4096, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, &WriteBytes);
    opj_stream_set_skip_function(stream, &SkipBytes);
    opj_stream_set_seek_function(stream, &SeekBytes);
    // Short-circuits at the first failing step, but the stream, codec and image are still
    // destroyed below.
    const bool ok = opj_setup_encoder(codec, &encode, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? out.bytes : std::vector<unsigned char>();
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = reelo::fuzz::SeedFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    using reelo::fuzz::WriteSeed;
    bool ok = true;
    Picture grey;
    // Every seed is still attempted after a failure; ok only records it for the exit code.
    ok &= WriteSeed(folder, "grey", EncodePicture(grey));
    Picture colour;
    colour.components = 3;
    const std::vector<unsigned char> full = EncodePicture(colour);
    ok &= WriteSeed(folder, "colour", full);
    colour.chromaFactor = 2;
    ok &= WriteSeed(folder, "colour-half-chroma", EncodePicture(colour));
    colour.chromaFactor = 4;
    ok &= WriteSeed(folder, "colour-quarter-chroma", EncodePicture(colour));
    Picture lossy;
    lossy.width = 33;
    lossy.height = 17;
    lossy.components = 3;
    lossy.rate = 20;
    lossy.tileSize = 16;
    ok &= WriteSeed(folder, "lossy-tiled-odd", EncodePicture(lossy));
    // The cut and damaged seeds derive from the colour encoding, so they are skipped when that
    // encode failed.
    if (!full.empty()) {
        ok &= WriteSeed(folder, "colour-cut",
                        std::vector<unsigned char>(full.begin(), full.begin() + full.size() / 2));
        std::vector<unsigned char> damaged = full;
        // XORs every 29th byte from offset 90 onward (90, 119, 148, ...), leaving the bytes before
        // offset 90 intact.
        for (size_t i = 90; i < damaged.size(); i += 29) {
            damaged[i] ^= 0xA5;
        }
        ok &= WriteSeed(folder, "colour-damaged", damaged);
    }
    return ok ? 0 : 1;
}
