#include "decode/g726_codec.h"

#include <algorithm>
#include <cstring>

namespace {

// Wraps to a 16-bit two's-complement value, as the recommendation's 16-bit adders do.
inline int Wrap16(int value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// Number of significant bits of a positive magnitude (0 for 0): the exponent of FLOATA/FLOATB and
// of FMULT's coefficient.
inline int SignificantBits(unsigned magnitude)
{
    return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

inline G726Float MakeFloat(int sign, unsigned magnitude)
{
    G726Float f;
    f.sign = static_cast<uint8_t>(sign);
    f.exp = static_cast<uint8_t>(SignificantBits(magnitude));
    f.mant = static_cast<uint8_t>(magnitude == 0 ? 32 : (magnitude << 6) >> f.exp);
    return f;
}

// FMULT: a 16-bit predictor coefficient (Q14) times a stored sample in floating form; the
// product is twice the sample's scale (the sums are halved by ACCUM).
inline int FloatMultiply(int coefficient, G726Float sample)
{
    const int sign = coefficient < 0 ? 1 : 0;
    const unsigned magnitude =
        sign ? static_cast<unsigned>(-(coefficient >> 2)) & 8191u : static_cast<unsigned>(coefficient >> 2);
    const int exp = SignificantBits(magnitude);
    const int mant = magnitude == 0 ? 32 : static_cast<int>((magnitude << 6) >> exp);
    const int productExp = exp + sample.exp;
    const int productMant = (mant * sample.mant + 48) >> 4;
    const int productMag = productExp <= 26 ? (productMant << 7) >> (26 - productExp)
                                            : ((productMant << 7) << (productExp - 26)) & 32767;
    return (sign ^ sample.sign) ? -productMag : productMag;
}

} // namespace

G726State::G726State(int codeBits)
    : m_codeBits(codeBits), m_tables(G726TablesForCodeBits(codeBits)), m_codeMask((1 << codeBits) - 1)
{
    if (m_tables == nullptr) {
        // Only the codec constructs states, always with a valid size; fall back to 32 kbit/s.
        m_codeBits = 4;
        m_tables = G726TablesForCodeBits(4);
        m_codeMask = 15;
    }
    // A code's top bit is its sign; a negative code's magnitude is its complement.
    for (int code = 0; code <= m_codeMask; ++code) {
        const int negative = code >> (m_codeBits - 1);
        const int magnitude = negative ? m_codeMask - code : code;
        m_dqln[code] = m_tables->dqln[magnitude];
        m_wi[code] = m_tables->wi[magnitude];
        m_fi[code] = m_tables->fi[magnitude];
    }
    Predict();
}

void G726State::Predict()
{
    // LIMA and MIX: the scale factor, between the slow and the fast one as the speed control says;
    // the product is truncated towards zero.
    const int al = m_ap >= 256 ? 64 : m_ap >> 2;
    const int ylShort = m_yl >> 6;
    const int dif = m_yu - ylShort;
    const int product = dif >= 0 ? (dif * al) >> 6 : -((-dif * al) >> 6);
    m_y = (ylShort + product) & 8191;

    // FMULT and ACCUM: the sixth-order zero section, then the second-order pole section.
    int sezi = 0;
    for (int i = 0; i < 6; ++i) {
        sezi += FloatMultiply(m_b[i], m_dq[i]);
    }
    sezi = Wrap16(sezi);
    const int sei = Wrap16(sezi + FloatMultiply(m_a[0], m_sr[0]) + FloatMultiply(m_a[1], m_sr[1]));
    m_sez = sezi >> 1;
    m_se = sei >> 1;
}

int G726State::Update(unsigned code)
{
    code &= static_cast<unsigned>(m_codeMask);
    const int dqs = static_cast<int>(code >> (m_codeBits - 1));

    // RECONST, ADDA, ANTILOG: the quantized difference signal.
    const int dql = (m_dqln[code] + (m_y >> 2)) & 4095;
    int dqMag = 0;
    if ((dql & 2048) == 0) {
        const int dex = (dql >> 7) & 15;
        const int dqt = 128 + (dql & 127);
        // DQL stays below 1920 for every scale factor the adaptation reaches; the guard keeps the
        // shift defined whatever the state.
        dqMag = dex <= 14 ? (dqt << 7) >> (14 - dex) : (dqt << 8) & 32767;
    }
    const int dq = dqs ? -dqMag : dqMag;

    // ADDB, ADDC: reconstructed signal and the sign of the zero section's output.
    const int sr = Wrap16(m_se + dq);
    const int dqsez = Wrap16(m_sez + dq);
    const int pk0 = dqsez < 0 ? 1 : 0;
    const bool sigpk = dqsez == 0;

    // TRANS: a large difference while a tone is detected marks a transition (uses the previous YL).
    const int ylInt = m_yl >> 15;
    const int ylFrac = (m_yl >> 10) & 31;
    const int thr1 = (32 + ylFrac) << ylInt;
    const int thr2 = ylInt > 9 ? 31 << 10 : thr1;
    const int dqThr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = m_td != 0 && dqMag > dqThr;

    // UPA2, LIMC: second pole coefficient.
    int uga2 = 0;
    if (!sigpk) {
        const int uga2a = (pk0 ^ m_pk[1]) ? -16384 : 16384;
        const int fa1 = 4 * std::clamp(m_a[0], -8191, 8191);
        const int fa = (pk0 ^ m_pk[0]) ? fa1 : -fa1;
        uga2 = (uga2a + fa) >> 7;
    }
    const int a2t = Wrap16(m_a[1] + uga2 - (m_a[1] >> 7));
    const int a2p = std::clamp(a2t, -12288, 12288);

    // UPA1, LIMD: first pole coefficient.
    const int uga1 = sigpk ? 0 : ((pk0 ^ m_pk[0]) ? -192 : 192);
    const int a1t = Wrap16(m_a[0] + uga1 - (m_a[0] >> 8));
    const int a1p = std::clamp(a1t, a2p - 15360, 15360 - a2p);

    // UPB, TRIGB: zero coefficients; the leak is 2^-9 at 40 kbit/s, 2^-8 otherwise.
    const int leakShift = m_codeBits == 5 ? 9 : 8;
    for (int i = 0; i < 6; ++i) {
        int ugb = 0;
        if (dqMag != 0) {
            ugb = (dqs ^ m_dq[i].sign) ? -128 : 128;
        }
        m_b[i] = tr ? 0 : Wrap16(m_b[i] + ugb - (m_b[i] >> leakShift));
    }
    m_a[0] = tr ? 0 : a1p;
    m_a[1] = tr ? 0 : a2p;

    // TONE: a strongly negative second pole coefficient marks a tone.
    const int tdp = a2p < -11776 ? 1 : 0;

    // FLOATA, FLOATB, DELAY.
    for (int i = 5; i > 0; --i) {
        m_dq[i] = m_dq[i - 1];
    }
    m_dq[0] = MakeFloat(dqs, static_cast<unsigned>(dqMag));
    m_sr[1] = m_sr[0];
    m_sr[0] = MakeFloat(sr < 0 ? 1 : 0, static_cast<unsigned>(sr < 0 ? -sr : sr) & 32767u);
    m_pk[1] = m_pk[0];
    m_pk[0] = pk0;

    // FUNCTW, FILTD, LIMB, FILTE: quantizer scale factor adaptation.
    const int yut = m_y + (((m_wi[code] << 5) - m_y) >> 5);
    m_yu = std::clamp(yut, 544, 5120);
    m_yl += m_yu + ((-m_yl) >> 6);

    // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA: adaptation speed control.
    const int fi = m_fi[code];
    m_dms += ((fi << 9) - m_dms) >> 5;
    m_dml += ((fi << 11) - m_dml) >> 7;
    const int dif = (m_dms << 2) - m_dml;
    const bool stationary = m_y >= 1536 && (dif < 0 ? -dif : dif) < (m_dml >> 3) && tdp == 0;
    const int ax = stationary ? 0 : 1;
    m_ap = tr ? 256 : m_ap + (((ax << 9) - m_ap) >> 4);
    m_td = tr ? 0 : tdp;

    return sr;
}

int16_t G726State::Decode(unsigned code)
{
    const int sr = Update(code);
    Predict();
    // The reconstructed signal has 14-bit range; a corrupt stream may drive it beyond.
    return static_cast<int16_t>(std::clamp(sr * 4, -32768, 32767));
}

unsigned G726State::Encode(int16_t sample)
{
    // EXPAND, SUBTA: 14-bit input less the estimate.
    const int sl = sample >> 2;
    const int d = sl - m_se;

    // LOG, SUBTB: log2 of the difference's magnitude, normalised by the scale factor.
    const int ds = d < 0 ? 1 : 0;
    const unsigned dqm = static_cast<unsigned>(d < 0 ? -d : d);
    const int exp = dqm == 0 ? 0 : 31 - __builtin_clz(dqm);
    const int mant = static_cast<int>(((dqm << 7) >> exp) & 127u);
    const int dln = (exp << 7) + mant - (m_y >> 2);

    // QUAN.
    int magnitude = 0;
    while (magnitude < m_tables->decisionCount && dln >= m_tables->decisionLevels[magnitude]) {
        ++magnitude;
    }
    unsigned code;
    if (ds) {
        code = static_cast<unsigned>(m_codeMask - magnitude);
    } else if (magnitude == 0 && m_codeBits != 2) {
        // The all-zero code is not sent; the smallest positive output uses the negative zero level.
        code = static_cast<unsigned>(m_codeMask);
    } else {
        code = static_cast<unsigned>(magnitude);
    }

    Update(code);
    Predict();
    return code;
}

DWORD G726BytesPerGroup(DWORD bitRate)
{
    switch (bitRate) {
    case 16000:
        return 2;
    case 24000:
        return 3;
    case 32000:
        return 4;
    case 40000:
        return 5;
    default:
        return 0;
    }
}

void UnpackG726Codes(const BYTE* source, DWORD groupCount, DWORD bytesPerGroup, BYTE* codes)
{
    if (bytesPerGroup < 2 || bytesPerGroup > 5) {
        return;
    }
    // A group of 8 codes of bytesPerGroup bits each fills bytesPerGroup bytes exactly; read as one
    // big-endian word, the first code sits in the top bits.
    const unsigned bits = bytesPerGroup;
    const unsigned mask = (1u << bits) - 1u;
    for (DWORD group = 0; group < groupCount; ++group) {
        uint64_t word = 0;
        for (DWORD i = 0; i < bytesPerGroup; ++i) {
            word = (word << 8) | source[i];
        }
        for (unsigned i = 0; i < 8; ++i) {
            codes[i] = static_cast<BYTE>((word >> (bits * (7 - i))) & mask);
        }
        source += bytesPerGroup;
        codes += 8;
    }
}

CG726Codec::CG726Codec() : m_codes(std::make_unique<BYTE[]>(kBlockGroups * 8)) {}

CG726Codec::~CG726Codec() = default;

bool CG726Codec::SetDecodeRate(DWORD bitRate)
{
    const int bits = static_cast<int>(G726BytesPerGroup(bitRate));
    if (bits == 0) {
        return false;
    }
    if (m_decoder == nullptr || m_decodeBits != bits) {
        m_decoder = std::make_unique<G726State>(bits);
        m_decodeBits = bits;
    }
    return true;
}

bool CG726Codec::SetEncodeRate(DWORD bitRate)
{
    const int bits = static_cast<int>(G726BytesPerGroup(bitRate));
    if (bits == 0) {
        return false;
    }
    if (m_encoder == nullptr || m_encodeBits != bits) {
        m_encoder = std::make_unique<G726State>(bits);
        m_encodeBits = bits;
    }
    return true;
}

void CG726Codec::DecodeCodes(const BYTE* codes, DWORD count, BYTE* destination)
{
    G726State& state = *m_decoder;
    for (DWORD i = 0; i < count; ++i) {
        const int16_t sample = state.Decode(codes[i]);
        const auto value = static_cast<uint16_t>(sample);
        destination[2 * i] = static_cast<BYTE>(value & 0xFF);
        destination[2 * i + 1] = static_cast<BYTE>(value >> 8);
    }
}

DWORD CG726Codec::Convert(const BYTE* source, DWORD sourceLength, const WAVEFORMATEX* sourceFormat,
                          BYTE* destination, DWORD capacity, WAVEFORMATEX* outputFormat, DWORD limit)
{
    (void)limit;
    if (!StartMonoPcmConversion(source, sourceFormat, destination, outputFormat)) {
        return 0;
    }
    const DWORD groupBytes = G726BytesPerGroup(sourceFormat->nAvgBytesPerSec);
    if (groupBytes == 0 || !SetDecodeRate(sourceFormat->nAvgBytesPerSec)) {
        return 0;
    }
    constexpr DWORD kGroupPcmBytes = 16; // 8 samples
    DWORD groups = std::min(sourceLength / groupBytes, capacity / kGroupPcmBytes);

    DWORD written = 0;
    while (groups >= kBlockGroups) {
        UnpackG726Codes(source, kBlockGroups, groupBytes, m_codes.get());
        DecodeCodes(m_codes.get(), kBlockGroups * 8, destination + written);
        source += kBlockGroups * groupBytes;
        written += kBlockGroups * kGroupPcmBytes;
        groups -= kBlockGroups;
    }
    while (groups > 0) {
        UnpackG726Codes(source, 1, groupBytes, m_codes.get());
        DecodeCodes(m_codes.get(), 8, destination + written);
        source += groupBytes;
        written += kGroupPcmBytes;
        --groups;
    }
    return written;
}

DWORD CG726Codec::Encode(const BYTE* pcm, DWORD length, const WAVEFORMATEX* format, BYTE* destination,
                         DWORD capacity)
{
    if (pcm == nullptr || format == nullptr || destination == nullptr ||
        !SetEncodeRate(format->nAvgBytesPerSec)) {
        return 0;
    }
    const DWORD count = std::min(length / 2, capacity);
    G726State& state = *m_encoder;
    for (DWORD i = 0; i < count; ++i) {
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
        destination[i] = static_cast<BYTE>(state.Encode(sample));
    }
    return count;
}
