// The JPEG block decoder's table-driven entropy decoding against a plain bit-by-bit decoder written
// from ITU-T T.81 F.2.2 (one bit at a time, codes compared length by length, stuffed zero bytes
// removed, input ending at a marker or at the end of the data): random Huffman tables with codes of
// every length up to 16 bits, random valid streams, and the same streams damaged.
#include "codecs/jpeg/jpeg_annex_k_tables.h"
#include "codecs/jpeg/jpeg_block_primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

struct RandomTable {
    BYTE counts[16] = {};
    std::vector<BYTE> values;    // in order of code length, as a DHT segment lists them
    std::vector<int> lengths;    // per entry of values
    std::vector<uint32_t> codes; // per entry of values
};

// A prefix code over the given symbols: random lengths within the Kraft budget (lengths drawn from
// minLength..16), codes assigned in order of length (T.81 Annex C).
RandomTable MakeTable(std::vector<BYTE> symbols, int minLength, std::mt19937& random)
{
    std::shuffle(symbols.begin(), symbols.end(), random);
    std::vector<std::pair<int, BYTE>> chosen;
    int budget = 1 << 16; // in units of 2^-16
    std::uniform_int_distribution<int> lengthDraw(minLength, 16);
    for (BYTE symbol : symbols) {
        int length = lengthDraw(random);
        while (length <= 16 && (1 << (16 - length)) > budget) {
            ++length;
        }
        if (length > 16) {
            break;
        }
        // Keep the all-ones code of 16 bits unassigned, as T.81 requires.
        if ((1 << (16 - length)) == budget && length == 16) {
            break;
        }
        budget -= 1 << (16 - length);
        chosen.emplace_back(length, symbol);
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    RandomTable table;
    uint32_t code = 0;
    int length = 1;
    for (const auto& [l, symbol] : chosen) {
        while (length < l) {
            code <<= 1;
            ++length;
        }
        ++table.counts[l - 1];
        table.values.push_back(symbol);
        table.lengths.push_back(l);
        table.codes.push_back(code++);
    }
    return table;
}

class BitWriter {
public:
    void Put(uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = static_cast<BYTE>((m_byte << 1) | ((bits >> i) & 1));
            if (++m_count == 8) {
                Flush();
            }
        }
    }
    std::vector<BYTE> Finish()
    {
        while (m_count != 0) {
            Put(1, 1);
        }
        m_bytes.push_back(0xFF);
        m_bytes.push_back(0xD9);
        return m_bytes;
    }

private:
    void Flush()
    {
        m_bytes.push_back(m_byte);
        if (m_byte == 0xFF) {
            m_bytes.push_back(0x00);
        }
        m_byte = 0;
        m_count = 0;
    }
    std::vector<BYTE> m_bytes;
    BYTE m_byte = 0;
    int m_count = 0;
};

int FindSymbol(const RandomTable& table, BYTE symbol)
{
    const auto it = std::find(table.values.begin(), table.values.end(), symbol);
    return it == table.values.end() ? -1 : static_cast<int>(it - table.values.begin());
}

void PutSymbol(BitWriter& writer, const RandomTable& table, int index)
{
    writer.Put(table.codes[static_cast<size_t>(index)], table.lengths[static_cast<size_t>(index)]);
}

// Writes one valid block: a DC difference and AC symbols that stay inside the block, then an end of
// block unless the last coefficient was the 63rd.
void WriteBlock(BitWriter& writer, const RandomTable& dc, const RandomTable& ac, std::mt19937& random)
{
    const int dcIndex = static_cast<int>(random() % dc.values.size());
    PutSymbol(writer, dc, dcIndex);
    const int dcSize = dc.values[static_cast<size_t>(dcIndex)];
    writer.Put(random() & ((1u << dcSize) - 1), dcSize);
    int k = 1;
    const int endIndex = FindSymbol(ac, 0x00);
    const int symbolsWanted = static_cast<int>(random() % 24);
    for (int n = 0; n < symbolsWanted && k < 64; ++n) {
        const int index = static_cast<int>(random() % ac.values.size());
        const int symbol = ac.values[static_cast<size_t>(index)];
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (size == 0) {
            if (symbol != 0xF0 || k + 16 > 63) {
                continue;
            }
            PutSymbol(writer, ac, index);
            k += 16;
            continue;
        }
        if (k + run > 63) {
            continue;
        }
        PutSymbol(writer, ac, index);
        writer.Put(random() & ((1u << size) - 1), size);
        k += run + 1;
    }
    if (k < 64) {
        PutSymbol(writer, ac, endIndex);
    }
}

// The plain decoder: T.81 F.2.2 one bit at a time.
class PlainDecoder {
public:
    PlainDecoder(const BYTE* data, int size) : m_data(data), m_size(size) {}

    // The same contract as DecodeJpegBlock (without the marker report).
    int DecodeBlock(int16_t* predictor, const RandomTable& dc, const RandomTable& ac, int16_t out[64])
    {
        const int t = Decode(dc);
        if (t < 0 || t > 15) {
            return -1;
        }
        int diff = 0;
        if (t != 0 && !Receive(t, &diff)) {
            return -1;
        }
        *predictor = static_cast<int16_t>(*predictor + diff);
        out[0] = *predictor;
        int last = 0;
        for (int k = 1; k < 64;) {
            const int rs = Decode(ac);
            if (rs < 0) {
                return -1;
            }
            const int r = rs >> 4;
            const int s = rs & 15;
            if (s == 0) {
                if (r != 15) {
                    break;
                }
                k += 16;
                continue;
            }
            k += r;
            if (k > 63) {
                return -1;
            }
            int value;
            if (!Receive(s, &value)) {
                return -1;
            }
            out[kJpegZigzagToNatural[k]] = static_cast<int16_t>(value);
            last = k;
            ++k;
        }
        return last;
    }

private:
    // NEXTBIT (F.2.2.5); -1 past the end of the data or at a marker.
    int NextBit()
    {
        if (m_bitsLeft == 0) {
            if (m_stopped || m_position >= m_size) {
                m_stopped = true;
                return -1;
            }
            const BYTE b = m_data[m_position];
            if (b == 0xFF) {
                if (m_position + 1 < m_size && m_data[m_position + 1] == 0x00) {
                    m_position += 2;
                } else {
                    m_stopped = true;
                    return -1;
                }
            } else {
                ++m_position;
            }
            m_byte = b;
            m_bitsLeft = 8;
        }
        --m_bitsLeft;
        return (m_byte >> m_bitsLeft) & 1;
    }

    // DECODE (F.2.2.3): the code grows a bit at a time until it is one of the table's codes of
    // that length.
    int Decode(const RandomTable& table)
    {
        uint32_t code = 0;
        for (int length = 1; length <= 16; ++length) {
            const int bit = NextBit();
            if (bit < 0) {
                return -1;
            }
            code = (code << 1) | static_cast<uint32_t>(bit);
            for (size_t i = 0; i < table.values.size(); ++i) {
                if (table.lengths[i] == length && table.codes[i] == code) {
                    return table.values[i];
                }
            }
        }
        return -1;
    }

    // RECEIVE and EXTEND (F.2.2.1).
    bool Receive(int n, int* value)
    {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const int bit = NextBit();
            if (bit < 0) {
                return false;
            }
            v = (v << 1) | bit;
        }
        *value = v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
        return true;
    }

    const BYTE* m_data;
    int m_size;
    int m_position = 0;
    BYTE m_byte = 0;
    int m_bitsLeft = 0;
    bool m_stopped = false;
};

std::vector<BYTE> Range(int first, int last)
{
    std::vector<BYTE> out;
    for (int v = first; v <= last; ++v) {
        out.push_back(static_cast<BYTE>(v));
    }
    return out;
}

TEST(JpegHuffmanDecoding, TableDecodingMatchesBitByBitDecoding)
{
    std::mt19937 random(1992);
    std::vector<BYTE> acSymbols = {0xF0};
    for (int run = 0; run < 16; ++run) {
        for (int size = 1; size <= 10; ++size) {
            acSymbols.push_back(static_cast<BYTE>((run << 4) | size));
        }
    }
    constexpr int kBlocks = 40;
    for (int trial = 0; trial < 1500; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        // Short codes (all within the lookahead), long ones (the slow path), and mixtures.
        const int minLength = trial % 3 == 0 ? 1 : (trial % 3 == 1 ? 6 : 9);
        RandomTable dc = MakeTable(Range(0, 11), minLength, random);
        std::vector<BYTE> ac = acSymbols;
        std::shuffle(ac.begin(), ac.end(), random);
        ac.resize(20 + random() % 140);
        ac.insert(ac.begin(), 0x00); // the end of block is always coded
        RandomTable acTable = MakeTable(ac, minLength, random);
        if (FindSymbol(acTable, 0x00) < 0 || dc.values.empty()) {
            continue;
        }
        // The table may lose symbols to the Kraft budget; the DC table needs its 0.
        BitWriter writer;
        for (int b = 0; b < kBlocks; ++b) {
            WriteBlock(writer, dc, acTable, random);
        }
        std::vector<BYTE> stream = writer.Finish();
        // Damage: none, truncation, a flipped byte, a marker in the data, random bytes.
        const int damage = trial % 5;
        if (damage == 1) {
            stream.resize(random() % stream.size());
        } else if (damage == 2) {
            stream[random() % stream.size()] ^= static_cast<BYTE>(1 + random() % 255);
        } else if (damage == 3) {
            const size_t at = random() % stream.size();
            stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xD3});
        } else if (damage == 4) {
            for (size_t i = random() % stream.size(); i < stream.size(); ++i) {
                stream[i] = static_cast<BYTE>(random());
            }
        }
        // Exact-size heap copy, so that the sanitizer sees any read past the end.
        const int size = static_cast<int>(stream.size());
        std::unique_ptr<BYTE[]> data(new BYTE[stream.size() + (stream.empty() ? 1 : 0)]);
        std::copy(stream.begin(), stream.end(), data.get());

        auto dcDecoding = std::make_unique<JpegHuffmanDecoding>();
        auto acDecoding = std::make_unique<JpegHuffmanDecoding>();
        ASSERT_TRUE(BuildJpegHuffmanDecoding(dc.counts, dc.values.data(), static_cast<int>(dc.values.size()),
                                             dcDecoding.get()));
        ASSERT_TRUE(BuildJpegHuffmanDecoding(acTable.counts, acTable.values.data(),
                                             static_cast<int>(acTable.values.size()), acDecoding.get()));
        PlainDecoder plain(data.get(), size);
        JpegEntropyState state;
        int position = 0;
        int marker = 0;
        int16_t predictor = 0;
        int16_t plainPredictor = 0;
        for (int b = 0; b < kBlocks + 1; ++b) {
            SCOPED_TRACE(testing::Message() << "block " << b << " damage " << damage);
            alignas(16) int16_t coefficients[64] = {};
            int16_t expected[64] = {};
            const int last = DecodeJpegBlock(data.get(), size, &position, &state, &predictor, *dcDecoding,
                                             *acDecoding, coefficients, &marker);
            const int plainLast = plain.DecodeBlock(&plainPredictor, dc, acTable, expected);
            ASSERT_EQ(last, plainLast);
            if (last < 0) {
                break;
            }
            ASSERT_LE(position, size);
            ASSERT_EQ(predictor, plainPredictor);
            ASSERT_EQ(0, std::memcmp(coefficients, expected, sizeof(expected)));
            if (damage == 0) {
                ASSERT_LT(b, kBlocks) << "the end marker was decoded as data";
            }
        }
    }
}

} // namespace
