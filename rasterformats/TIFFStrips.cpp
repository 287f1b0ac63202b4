#include "rasterformats/TIFFStrips.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/core/LoadContext.h"
#include "platform/core/Parallel.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/Simd.h"
#include "rasterformats/FaxDecoders.h"
#include "rasterformats/RasterColor.h"
#include "rasterformats/RasterStrings.h"
#include "rasterformats/TIFFDeflateDecoder.h"
#include "rasterformats/TIFFJPEGDecoder.h"
#include "rasterformats/ThunderDecoder.h"

namespace {

[[noreturn]] void Refuse() { RaiseInvalidGraphicFmt(raster::kInvalidImage, "TIF/TIFF"); }

// Packed rows are unpacked, undone and converted in bands of about this
// many bytes, so that each step finds the bytes of the step before it still
// in the cache, however large the strip; stored rows go in pieces of four
// bands. Bytes are read from a file a piece at a time, into a block that
// stays in the cache while its bytes are unpacked or placed in the rows.
constexpr int64_t kBandBytes = int64_t(64) << 10;
constexpr int64_t kPieceBytes = 4 * kBandBytes;
constexpr int64_t kReadBytes = int64_t(256) << 10;
// Work is charged to the load a batch of this many units at a time, a tenth
// of a millisecond of work or so: a load past its budget or cancelled stops
// within that, and strips of a row do not each pay for a charge.
constexpr uint64_t kChargeBatch = uint64_t(256) << 10;
// Deflate strips whose rows are converted before they reach the bitmap go
// whole through libdeflate, the faster inflater, up to this many bytes of
// rows; larger ones a band at a time through zlib, which can stop and go
// on, so that their rows are never held whole beside the picture.
constexpr int64_t kWholeStripBytes = int64_t(1) << 20;

// The most `bytes` bytes of a strip can unpack to under the scheme (see
// LoadPolicy.h). JPEG data is the JPEG decoder's to judge.
int64_t MostUnpacked(TCompressionType scheme, int64_t bytes, int64_t bytesPerRow) {
    int64_t factor = 1;
    switch (scheme) {
        case TCompressionType::ctPackedBits: factor = loadpolicy::kRunLengthMostPerByte; break;
        case TCompressionType::ctLZ77: factor = loadpolicy::kDeflateMostPerByte; break;
        case TCompressionType::ctFax3:
        case TCompressionType::ctFaxRLE:
        case TCompressionType::ctFaxRLEW: factor = loadpolicy::kFaxMostRowsPerByte * bytesPerRow; break;
        case TCompressionType::ctThunderscan: factor = loadpolicy::kThunderMostPerByte; break;
        default: break;
    }
    const int64_t most = raster::CheckedMul(bytes, factor);
    return most < 0 ? INT64_MAX : most;
}

// The horizontal-difference predictor on 16-bit samples, in the file's
// byte order; stride is the samples of a pixel.
void UndoPredictor16(uint8_t* row, int64_t pixels, int64_t stride, bool bigEndian) {
    const int64_t hi = bigEndian ? 0 : 1, lo = 1 - hi;
    for (int64_t i = stride; i < pixels * stride; ++i) {
        uint8_t* w = row + 2 * i;
        const uint8_t* v = w - 2 * stride;
        const uint32_t sum = ((w[hi] << 8 | w[lo]) + (v[hi] << 8 | v[lo])) & 0xFFFF;
        w[hi] = static_cast<uint8_t>(sum >> 8);
        w[lo] = static_cast<uint8_t>(sum);
    }
}

#if QUILLARC_X86
// The predictor on 8-bit samples, 1, 3 or 4 to a pixel, five pixels of 3
// (else 16 bytes) a step: each step adds its pixels up among themselves
// by shifts of one, two and four pixels, then adds the last pixel of the
// step before. Returns the bytes done; the rest are the caller's.
template <int kStride>
QUILLARC_AVX2 int64_t UndoPredictor8Avx2(uint8_t* row, int64_t bytes) {
    constexpr int kStep = kStride == 3 ? 15 : 16;
    alignas(16) uint8_t last[16];
    for (int i = 0; i < 16; ++i) last[i] = static_cast<uint8_t>(kStep - kStride + i % kStride);
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    __m128i carry = _mm_setzero_si128();
    int64_t i = 0;
    // A step reads 16 bytes; with pixels of 3 the 16th is the next step's,
    // read before this step writes over it.
    if (bytes < 16) return 0;
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    for (; i + kStep + 16 <= bytes; i += kStep) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + kStep));
        x = _mm_add_epi8(x, _mm_slli_si128(x, kStride));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * kStride));
        if constexpr (kStride != 4) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * kStride));
        if constexpr (kStride == 1) x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        carry = _mm_shuffle_epi8(x, spread);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
        x = next;
    }
    // The byte the last step wrote over, as it was.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
    return i;
}
#endif

void UndoPredictor8(uint8_t* row, int64_t pixels, int64_t stride) {
    if (pixels < 2) return;
#if QUILLARC_X86
    // The vector steps take the row up to its last step or so; the plain
    // loop goes on from the pixel before.
    if (simd::Avx2() && (stride == 1 || stride == 3 || stride == 4)) {
        const int64_t done = stride == 1   ? UndoPredictor8Avx2<1>(row, pixels)
                             : stride == 3 ? UndoPredictor8Avx2<3>(row, 3 * pixels)
                                           : UndoPredictor8Avx2<4>(row, 4 * pixels);
        if (done > 0) {
            row += done - stride;
            pixels -= done / stride - 1;
        }
    }
#endif
    switch (stride) {
        case 1: UndoPredictor1(row, pixels - 1); break;
        case 3: UndoPredictor3(row, pixels - 1); break;
        case 4: UndoPredictor4(row, pixels - 1); break;
        default:
            for (int64_t i = stride; i < pixels * stride; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
            break;
    }
}

#if QUILLARC_X86
// The leading pixels of a row with red and blue traded, 8 at a time;
// returns the pixels done, the rest are the caller's. Each step loads its
// 24 bytes as two halves of 16 (the 4 bytes behind each half come along
// unused) and stores just those 24, so that no load waits on a store that
// covers it only in part.
QUILLARC_AVX2 int64_t SwapRedBlue3Avx2(uint8_t* row, int64_t count) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15,
                                           2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int64_t i = 0;
    for (; i + 10 <= count; i += 8) {
        uint8_t* p = row + 3 * i;
        const __m256i halves = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                                   reinterpret_cast<const __m128i*>(p));
        const __m256i swapped = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(halves, order), pack);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(swapped));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(swapped, 1));
    }
    return i;
}

QUILLARC_AVX2 int64_t SwapRedBlue4Avx2(uint8_t* row, int64_t count) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* p = reinterpret_cast<__m256i*>(row + 4 * i);
        _mm256_storeu_si256(p, _mm256_shuffle_epi8(_mm256_loadu_si256(p), order));
    }
    return i;
}
#endif

// Red and blue traded in place in `count` pixels of 3 or 4 bytes.
void SwapRedBlue(uint8_t* row, int64_t count, int pixelBytes) {
    int64_t i = 0;
#if QUILLARC_X86
    if (simd::Avx2()) i = pixelBytes == 3 ? SwapRedBlue3Avx2(row, count) : SwapRedBlue4Avx2(row, count);
#endif
    for (uint8_t* p = row + i * pixelBytes; i < count; ++i, p += pixelBytes) std::swap(p[0], p[2]);
}

// `count` pixels of 3 or 4 bytes from `from` to `to` (apart) with red and
// blue traded, a pixel at a time.
void TradePixels(uint8_t* to, const uint8_t* from, int64_t count, int pixelBytes) {
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = from + i * pixelBytes;
        uint8_t* q = to + i * pixelBytes;
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
        if (pixelBytes == 4) q[3] = p[3];
    }
}

#if QUILLARC_X86
// The leading pixels of `count` from `from` to `to` (apart) with red and
// blue traded, 10 at a time; returns the pixels done, the rest are the
// caller's.
QUILLARC_AVX2 int64_t TradeCopy3Avx2(uint8_t* to, const uint8_t* from, int64_t count) {
    // Each half takes 5 pixels of a 16-byte load; the 32 bytes stored hold
    // 10 pixels and 2 bytes the next step writes over.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15,
                                           2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int64_t i = 0;
    for (; i + 11 <= count; i += 10) {
        const uint8_t* p = from + 3 * i;
        const __m256i halves = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 15),
                                                   reinterpret_cast<const __m128i*>(p));
        const __m256i swapped = _mm256_shuffle_epi8(halves, order);
        // The low half's 16th byte is garbage: the high half's first byte
        // goes there.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * i), _mm256_castsi256_si128(swapped));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * i + 15), _mm256_extracti128_si256(swapped, 1));
    }
    return i;
}

QUILLARC_AVX2 int64_t TradeCopy4Avx2(uint8_t* to, const uint8_t* from, int64_t count) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * i),
                            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * i)),
                                                order));
    return i;
}
#endif

// `count` pixels of 3 or 4 bytes from `from` to `to` (apart), red and blue
// traded on the way.
void TradeCopy(uint8_t* to, const uint8_t* from, int64_t count, int pixelBytes) {
    int64_t i = 0;
#if QUILLARC_X86
    if (simd::Avx2()) i = pixelBytes == 3 ? TradeCopy3Avx2(to, from, count) : TradeCopy4Avx2(to, from, count);
#endif
    TradePixels(to + i * pixelBytes, from + i * pixelBytes, count - i, pixelBytes);
}

// Bytes whose first pixel sits in the least significant bit (fill order
// 2) turned the usual way round, from `from` to `to` (which may be the same).
void ReverseBits(const uint8_t* from, uint8_t* to, int64_t count) {
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
            t[size_t(i)] = static_cast<uint8_t>(r);
        }
        return t;
    }();
    for (int64_t i = 0; i < count; ++i) to[i] = table[from[i]];
}

// Rows that the colour manager converts, packed bytes turned, and bytes
// read from the file: blocks kept from strip to strip of a run, charged to
// the load, and never cleared (every byte used is written first).
class TStripScratch {
public:
    uint8_t* Rows(int64_t size) { return Fit(rows_, size); }
    uint8_t* Turned(int64_t size) { return Fit(turned_, size); }
    uint8_t* Window(int64_t size) { return Fit(window_, size); }

private:
    static uint8_t* Fit(TLoadBuffer<uint8_t>& block, int64_t size) {
        if (static_cast<size_t>(size) > block.size()) block.Allocate(static_cast<size_t>(size), false);
        return block.data();
    }
    TLoadBuffer<uint8_t> rows_, turned_, window_;
};

bool IsFax(TCompressionType scheme) {
    return scheme == TCompressionType::ctFax3 || scheme == TCompressionType::ctFaxRLE ||
           scheme == TCompressionType::ctFaxRLEW;
}

}  // namespace

TChargedBytes::~TChargedBytes() {
    if (load_ != nullptr) load_->ReleaseMemory(bytes_);
}

void TChargedBytes::Charge(uint64_t bytes) {
    TLoadContext* load = CurrentLoad();
    if (load == nullptr) return;
    load->ChargeMemory(bytes);
    load_ = load;
    bytes_ += bytes;
}

// ------------------------------------------------------------ the table

TTIFFStrips::TTIFFStrips(const TTIFFStripFormat& format, std::span<const uint32_t> offsets,
                         std::span<const uint32_t> byteCounts, std::span<const uint32_t> rowsPerStrip, int64_t base,
                         int64_t streamSize,
                         const std::function<int64_t(int64_t start, int64_t bytes, int64_t enough)>& mostOfJPEG)
    : format_(format) {
    // Packed strips need their lengths.
    const bool packed = format.scheme != TCompressionType::ctNone;
    if (offsets.empty() || rowsPerStrip.empty() || (packed && byteCounts.size() < offsets.size())) Refuse();
    ListStrips(offsets, byteCounts, rowsPerStrip, base, streamSize);
    TLoadBuffer<int64_t> rowsAt;
    TLoadBuffer<int32_t> stripsAt;
    CutAtNextStarts(rowsAt, stripsAt);
    CheckBacked(rowsAt, streamSize, mostOfJPEG);
    FindRepeats(stripsAt);
}

TTIFFStrips::~TTIFFStrips() = default;

// Rows run on from strip to strip, and strips past the last row are not
// read. A strip that starts past the end of the stream is empty.
void TTIFFStrips::ListStrips(std::span<const uint32_t> offsets, std::span<const uint32_t> byteCounts,
                             std::span<const uint32_t> rowsPerStrip, int64_t base, int64_t streamSize) {
    const bool packed = format_.scheme != TCompressionType::ctNone;
    const bool jpeg = format_.scheme == TCompressionType::ctJPEG;
    // Every strip listed holds a row at least.
    strips_.Allocate(std::min(offsets.size(), static_cast<size_t>(format_.height)), false);
    int64_t rowIndex = 0;
    for (size_t i = 0; i < offsets.size() && rowIndex < format_.height; ++i) {
        const int64_t left = int64_t(format_.height) - rowIndex;
        const int64_t rows = std::min<int64_t>(rowsPerStrip[std::min(i, rowsPerStrip.size() - 1)], left);
        if (rows == 0) continue;
        const int64_t start = base + offsets[i];
        const int64_t available = start < streamSize ? streamSize - start : 0;
        const int64_t stated = packed ? byteCounts[i] : rows * format_.bytesPerRow;
        // A JPEG strip is held to the rows per strip at its place among the
        // strips read.
        const int64_t jpegRows =
            jpeg ? std::min<int64_t>(rowsPerStrip[std::min(count_, rowsPerStrip.size() - 1)], left) : 0;
        strips_[count_++] = TStrip{start, std::min(stated, available), stated, rows, rowIndex, jpegRows, -1};
        rowIndex += rows;
    }
    rowsCovered_ = rowIndex;
}

size_t TTIFFStrips::StartIndex(int64_t start, size_t& last) const {
    // Strips mostly follow one another in the file: the place after the
    // last one found is tried first.
    if (last + 1 < starts_.size() && starts_[last + 1] == start) return ++last;
    if (last >= starts_.size() || starts_[last] != start)
        last = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), start) - starts_.begin());
    return last;
}

// Each stretch of the stream belongs to one start: a strip ends where the
// next one begins (strips that overlap are cut there, the rest of their
// rows black; strips that start at the same place share their bytes), so
// no more than the stream is ever read or held.
void TTIFFStrips::CutAtNextStarts(TLoadBuffer<int64_t>& rowsAt, TLoadBuffer<int32_t>& stripsAt) {
    TLoadBuffer<int64_t> starts(count_, false);
    size_t n = 0;
    for (size_t i = 0; i < count_; ++i)
        if (strips_[i].length > 0) starts[n++] = strips_[i].start;
    std::sort(starts.begin(), starts.begin() + n);
    n = static_cast<size_t>(std::unique(starts.begin(), starts.begin() + n) - starts.begin());
    starts_.Allocate(n, false);
    std::copy_n(starts.begin(), n, starts_.begin());
    extent_.Allocate(n);
    rowsAt.Allocate(n);
    stripsAt.Allocate(n);
    size_t last = 0;
    for (size_t i = 0; i < count_; ++i) {
        TStrip& strip = strips_[i];
        if (strip.length == 0) continue;
        const size_t k = StartIndex(strip.start, last);
        if (k + 1 < n) strip.length = std::min(strip.length, starts_[k + 1] - strip.start);
        extent_[k] = std::max(extent_[k], strip.length);
        rowsAt[k] += strip.rows;
        ++stripsAt[k];
    }
}

// What the bytes can stand for, each stretch of the stream counted once,
// for the rows of the strips that start there: a picture they cannot back
// is refused before anything is allocated.
void TTIFFStrips::CheckBacked(const TLoadBuffer<int64_t>& rowsAt, int64_t streamSize,
                              const std::function<int64_t(int64_t, int64_t, int64_t)>& mostOfJPEG) const {
    const int64_t bytesPerRow = format_.bytesPerRow;
    if (bytesPerRow <= 0) return;
    int64_t backed = 0;
    for (size_t k = 0; k < starts_.size(); ++k) {
        const int64_t most = format_.scheme == TCompressionType::ctJPEG
                                 ? mostOfJPEG(starts_[k], extent_[k], rowsAt[k] * bytesPerRow)
                                 : MostUnpacked(format_.scheme, extent_[k], bytesPerRow);
        const int64_t bytes = std::min(rowsAt[k] * bytesPerRow, most);
        backed += bytes / bytesPerRow * format_.width + bytes % bytesPerRow * format_.width / bytesPerRow;
    }
    if (!ClaimBacked(int64_t(format_.width) * format_.height, backed)) Refuse();
    const int64_t most = raster::CheckedMul(streamSize, loadpolicy::kDeflateMostPerByte);
    if (most >= 0 && int64_t(format_.height) * bytesPerRow > most + loadpolicy::kUnbackedFreeRowBytes) Refuse();
}

// Strips with the same bytes and rows give the same rows: a later one takes
// the first one's rows instead of decoding them again. Packed strips that
// share a start but differ in length or rows each decode those bytes again,
// up to the policy's share of them.
void TTIFFStrips::FindRepeats(const TLoadBuffer<int32_t>& stripsAt) {
    const bool packed = format_.scheme != TCompressionType::ctNone;
    int64_t decoded = 0, taken = 0;
    for (int64_t e : extent_) taken += e;
    TLoadBuffer<int32_t> shared(count_, false);
    size_t n = 0, last = 0;
    for (size_t i = 0; i < count_; ++i) {
        const TStrip& strip = strips_[i];
        if (strip.length == 0) continue;
        if (stripsAt[StartIndex(strip.start, last)] > 1) shared[n++] = static_cast<int32_t>(i);
        else if (packed) decoded += strip.length;
    }
    const auto key = [&](int32_t i) {
        const TStrip& other = strips_[size_t(i)];
        return std::tuple(other.start, other.length, other.rows, other.jpegRows, i);
    };
    std::sort(shared.begin(), shared.begin() + n, [&](int32_t a, int32_t b) { return key(a) < key(b); });
    int32_t first = -1;
    for (size_t j = 0; j < n; ++j) {
        TStrip& strip = strips_[size_t(shared[j])];
        const TStrip* before = first >= 0 ? &strips_[size_t(first)] : nullptr;
        if (before != nullptr && before->start == strip.start && before->length == strip.length &&
            before->rows == strip.rows && before->jpegRows == strip.jpegRows) {
            strip.repeats = first;
        } else {
            first = shared[j];
            if (packed) decoded += strip.length;
        }
    }
    if (decoded > loadpolicy::kRedecodedPerByte * taken + loadpolicy::kRedecodedFreeBytes) Refuse();
}

// ------------------------------------------------------------ decoding

// What the workers share: where the rows go and how they get there.
struct TTIFFStrips::TJob {
    TTIFFStrips::TTarget target;
    TColorManager* colors;
    const TImageProperties* properties;
    bool direct;     // rows unpacked into the bitmap's rows
    bool reverse;    // packed bytes turned first
    bool faxPieces;  // a fax strip may be decoded in pieces on several threads
    int64_t pitch;   // distance of unpacked rows
};

// Where the strips' bytes are: in memory, each strip's where it lies, or
// in the file, which each worker reads through a handle of its own.
struct TTIFFStrips::TSource {
    std::string fileName;              // not empty: the bytes are read from this file
    TLoadBuffer<const uint8_t*> data;  // else where each strip's bytes start
    TPixelBuffer block;                // the bytes read for them, when read
};

// Rows [row, row + rows) from a strip on: all of a packed strip; stored
// rows, `have` bytes of them there, which may run on into the strips after
// it.
struct TTIFFStrips::TPiece {
    int32_t strip;
    int64_t row, rows, have;
};

// The pieces of work in strip order, and the strips that take another's rows.
struct TTIFFStrips::TRunPlan {
    TLoadBuffer<TPiece> pieces;
    size_t count = 0;
    TLoadBuffer<int32_t> repeats;
    size_t repeatCount = 0;
};

// What a run of pieces left: the first piece that failed and what it
// raised, and the warnings of its pieces.
struct TTIFFStrips::TRunReport {
    size_t failed = SIZE_MAX;
    std::exception_ptr error;
    std::vector<std::pair<size_t, std::string>> warnings;
};

// One thread's run of pieces, with a decoder and scratch blocks of its own.
class TTIFFStrips::TWorker {
public:
    TWorker(const TTIFFStrips& table, const TJob& job, const TSource& source, int64_t runEnd, TRunReport& report)
        : table_(table), format_(table.format_), job_(job), source_(source), report_(report), runEnd_(runEnd) {}

    // The decoder's set-up; its warnings go with the run's first piece.
    void Begin(size_t piece);
    void Run(const TPiece& piece, size_t index);
    void End() {
        if (decoder_) decoder_->EndDecode();
        ChargeHeld();
    }

private:
    uint8_t* LineAt(int64_t row) const { return job_.target.pixels + row * job_.target.stride; }
    const TStrip& StripAt(int32_t index) const { return table_.strips_[size_t(index)]; }
    // count bytes of a strip's data from `from` on, valid until the next
    // call: from memory where they lie; from the file through a window read
    // ahead up to the end of the run's strips, so that strips that follow
    // one another in the file come in one read.
    const uint8_t* FetchBytes(int32_t index, int64_t from, int64_t count);
    // How many bytes from `from` on the window holds already; a window's
    // worth where it holds none.
    int64_t WindowHolds(int32_t index, int64_t from) const;
    // The same bytes turned where the fill order asks for it, in a block of
    // their own.
    const uint8_t* FetchPacked(int32_t index, int64_t from, int64_t count);
    // Work done, charged to the load a batch at a time (see kChargeBatch).
    void Charge(TWork kind, uint64_t count);
    void ChargeHeld();
    void CopyStored(const TPiece& piece);
    // A row of the bitmap from `have` bytes of a stored row (the rest
    // zero), red and blue traded on the way where the form asks for it.
    void PlaceRow(uint8_t* line, const uint8_t* from, int64_t have) const;
    void UnpackBits(int32_t index);
    void InflateInBands(int32_t index);
    void DecodeWhole(int32_t index);
    void FinishRows(uint8_t* rows, uint8_t* first, int64_t count);

    const TTIFFStrips& table_;
    const TTIFFStripFormat& format_;
    const TJob& job_;
    const TSource& source_;
    TRunReport& report_;
    size_t piece_ = 0;  // the piece whose warnings the decoder's are
    TChargedBytes tables_;
    TImageProperties properties_;
    std::unique_ptr<TDecoder> decoder_;
    TTIFFDeflateDecoder* deflate_ = nullptr;    // decoder_, when it inflates
    TPackbitsRLEDecoder* packBits_ = nullptr;  // decoder_, when it unpacks PackBits
    std::unique_ptr<TFileStream> file_;
    TStripScratch scratch_;
    int64_t windowStart_ = 0, windowSize_ = 0;
    int64_t runEnd_ = 0;   // where the bytes of the run's strips end in the file
    bool traded_ = false;  // PackBits RGB unpacked with red and blue traded
    uint64_t held_[static_cast<int>(TWork::wkCount)] = {};  // work not charged yet
    uint64_t heldSum_ = 0;
};

void TTIFFStrips::TWorker::Begin(size_t piece) {
    piece_ = piece;
    if (!source_.fileName.empty()) file_ = std::make_unique<TFileStream>(source_.fileName, fmOpenRead | fmShareDenyWrite);
    if (format_.scheme == TCompressionType::ctJPEG) {
        tables_.Charge(job_.properties->JPEGTables.size());
        properties_ = *job_.properties;
    }
    properties_.BytesPerRow = static_cast<int32_t>(job_.pitch);
    switch (format_.scheme) {
        case TCompressionType::ctPackedBits: {
            auto packBits = std::make_unique<TPackbitsRLEDecoder>();
            packBits_ = packBits.get();
            decoder_ = std::move(packBits);
            // Red and blue trade places as the bytes are unpacked, unless
            // the predictor must see the file's order first.
            traded_ = job_.target.form == TRowForm::SwapRB3 && !format_.predictor && simd::Avx2();
            break;
        }
        case TCompressionType::ctFax3:
            decoder_ = std::make_unique<TCCITTFax3Decoder>(int32_t(format_.faxOptions), format_.reversed, false,
                                                           format_.width, job_.faxPieces);
            break;
        case TCompressionType::ctFaxRLE:
        case TCompressionType::ctFaxRLEW:
            decoder_ = std::make_unique<TCCITTMHDecoder>(int32_t(format_.faxOptions), format_.reversed,
                                                         format_.scheme == TCompressionType::ctFaxRLEW, format_.width);
            break;
        // A deflate stream of its own in every strip.
        case TCompressionType::ctLZ77: {
            auto deflate = std::make_unique<TTIFFDeflateDecoder>();
            deflate_ = deflate.get();
            decoder_ = std::move(deflate);
            break;
        }
        case TCompressionType::ctJPEG: {
            auto jpeg = std::make_unique<TTIFFJPEGDecoder>(properties_);
            jpeg->OnWarning = [this](const std::string& text) { report_.warnings.emplace_back(piece_, text); };
            decoder_ = std::move(jpeg);
            break;
        }
        case TCompressionType::ctThunderscan: decoder_ = std::make_unique<TThunderDecoder>(format_.width); break;
        default: break;
    }
    if (decoder_) decoder_->BeginDecode();
}

void TTIFFStrips::TWorker::Run(const TPiece& piece, size_t index) {
    piece_ = index;
    const TStrip& strip = StripAt(piece.strip);
    if (!decoder_) CopyStored(piece);
    else if (packBits_ != nullptr) UnpackBits(piece.strip);
    else if (deflate_ != nullptr && !job_.direct && strip.rows * job_.pitch > kWholeStripBytes) InflateInBands(piece.strip);
    else DecodeWhole(piece.strip);
}

void TTIFFStrips::TWorker::Charge(TWork kind, uint64_t count) {
    held_[static_cast<int>(kind)] += count;
    heldSum_ += count;
    if (heldSum_ >= kChargeBatch) ChargeHeld();
}

void TTIFFStrips::TWorker::ChargeHeld() {
    for (int k = 0; k < static_cast<int>(TWork::wkCount); ++k)
        if (held_[k] > 0) {
            const uint64_t count = std::exchange(held_[k], 0);
            ChargeWork(static_cast<TWork>(k), count);
        }
    heldSum_ = 0;
}

const uint8_t* TTIFFStrips::TWorker::FetchBytes(int32_t index, int64_t from, int64_t count) {
    if (!file_) return source_.data[size_t(index)] + from;
    const int64_t at = StripAt(index).start + from;
    if (at >= windowStart_ && at + count <= windowStart_ + windowSize_)
        return scratch_.Window(windowSize_) + (at - windowStart_);
    windowStart_ = at;
    windowSize_ = std::max(count, std::min(kReadBytes, runEnd_ - at));
    uint8_t* window = scratch_.Window(windowSize_);
    file_->SetPosition(at);
    file_->ReadBuffer(window, windowSize_);
    return window;
}

int64_t TTIFFStrips::TWorker::WindowHolds(int32_t index, int64_t from) const {
    const int64_t at = StripAt(index).start + from;
    return file_ && at >= windowStart_ && at < windowStart_ + windowSize_ ? windowStart_ + windowSize_ - at
                                                                          : kReadBytes;
}

const uint8_t* TTIFFStrips::TWorker::FetchPacked(int32_t index, int64_t from, int64_t count) {
    const uint8_t* bytes = FetchBytes(index, from, count);
    if (!job_.reverse) return bytes;
    uint8_t* turned = scratch_.Turned(count);
    ReverseBits(bytes, turned, count);
    return turned;
}

void TTIFFStrips::TWorker::CopyStored(const TPiece& piece) {
    const TStrip& strip = StripAt(piece.strip);
    const int64_t bytesPerRow = format_.bytesPerRow, stride = job_.target.stride;
    const int64_t size = piece.rows * bytesPerRow, from = piece.row * bytesPerRow, have = piece.have;
    uint8_t* const first = LineAt(strip.firstRow + piece.row);
    if (job_.direct && file_ && have == size && have >= kPieceBytes / 2) {
        // Large pieces are read straight into the rows, and finished there.
        file_->SetPosition(strip.start + from);
        file_->ReadBuffer(first, have);
        if (job_.reverse) ReverseBits(first, first, have);
        FinishRows(first, first, piece.rows);
        return;
    }
    const uint8_t* const bytes = have > 0 ? FetchPacked(piece.strip, from, have) : nullptr;
    if (job_.direct) {
        // Others are placed row by row from where they lie, red and blue
        // traded on the way.
        Charge(TWork::wkRowBytes, static_cast<uint64_t>(size));
        for (int64_t r = 0; r < piece.rows; ++r) {
            const int64_t n = std::clamp<int64_t>(have - r * bytesPerRow, 0, bytesPerRow);
            PlaceRow(first + r * stride, n > 0 ? bytes + r * bytesPerRow : nullptr, n);
        }
        return;
    }
    // Converted where they lie when all there (nothing writes to stored
    // rows: the predictor goes with packed data only), else from a copy in
    // which what the data does not cover is zero.
    const uint8_t* rows = bytes;
    if (have < size) {
        uint8_t* copy = scratch_.Rows(size);
        if (have > 0) std::memcpy(copy, bytes, static_cast<size_t>(have));
        std::memset(copy + have, 0, static_cast<size_t>(size - have));
        rows = copy;
    }
    FinishRows(const_cast<uint8_t*>(rows), first, piece.rows);
}

void TTIFFStrips::TWorker::PlaceRow(uint8_t* line, const uint8_t* from, int64_t have) const {
    const TRowForm form = job_.target.form;
    const int pixelBytes = form == TRowForm::SwapRB3 ? 3 : form == TRowForm::SwapRB4 ? 4 : 0;
    int64_t placed = 0;  // bytes of the row written
    if (pixelBytes == 0) {
        if (have > 0) std::memcpy(line, from, static_cast<size_t>(have));
        placed = have;
    } else {
        const int64_t whole = have / pixelBytes;
        TradeCopy(line, from, whole, pixelBytes);
        placed = whole * pixelBytes;
        if (placed < have) {
            // A pixel the data cuts short: its missing bytes are zero.
            uint8_t pixel[4] = {};
            std::memcpy(pixel, from + placed, static_cast<size_t>(have - placed));
            TradeCopy(line + placed, pixel, 1, pixelBytes);
            placed += pixelBytes;
        }
    }
    std::memset(line + placed, 0, static_cast<size_t>(job_.target.stride - placed));
}

void TTIFFStrips::TWorker::UnpackBits(int32_t index) {
    const TStrip& strip = StripAt(index);
    TPackbitsRLEDecoder& decoder = *packBits_;
    decoder.Start();
    const int64_t bytesPerRow = format_.bytesPerRow;
    const int64_t band = std::max<int64_t>(1, kBandBytes / bytesPerRow);
    // From memory as it lies, else a piece at a time.
    const bool inPlace = !file_ && !job_.reverse;
    const uint8_t *in = nullptr, *end = nullptr;
    int64_t fed = 0;  // packed bytes handed to the decoder
    for (int64_t row = 0; row < strip.rows; row += band) {
        const int64_t rows = std::min(band, strip.rows - row), size = rows * bytesPerRow;
        uint8_t* const first = LineAt(strip.firstRow + row);
        uint8_t* const out = job_.direct ? first : scratch_.Rows(size);
        int64_t got = 0;
        while (got < size) {
            if (in == end && fed < strip.length) {
                // What the window holds goes first, so that no byte is read twice.
                const int64_t count = inPlace ? strip.length : std::min(WindowHolds(index, fed), strip.length - fed);
                Charge(TWork::wkPackedBytes, static_cast<uint64_t>(count));
                in = FetchPacked(index, fed, count);
                end = in + count;
                fed += count;
            }
#if QUILLARC_X86
            const int64_t n = traded_ ? decoder.ContinueTraded(in, end, out, got, size)
                                      : decoder.Continue(in, end, out + got, size - got);
#else
            const int64_t n = decoder.Continue(in, end, out + got, size - got);
#endif
            got += n;
            // A run the last band cut goes on with no more data.
            if (n == 0 && in == end && fed == strip.length) break;
        }
        // Traded, the bytes a pixel the data cut short lacks are its first.
        if (traded_ && got % 3 != 0) {
            const int64_t pixel = got - got % 3;
            std::memset(out + pixel, 0, static_cast<size_t>(pixel + 3 - got));
            got = pixel + 3;
        }
        std::memset(out + got, 0, static_cast<size_t>(std::max<int64_t>(size - got, 0)));
        FinishRows(out, first, rows);
    }
}

// Converted rows of a large deflate strip, a band at a time: a band is
// inflated, finished into the bitmap, and the next one inflated into the
// same block.
void TTIFFStrips::TWorker::InflateInBands(int32_t index) {
    const TStrip& strip = StripAt(index);
    const int64_t pitch = job_.pitch;
    const int64_t band = std::max<int64_t>(1, kBandBytes / pitch);
    const uint8_t* in = strip.length > 0 ? FetchPacked(index, 0, strip.length) : nullptr;
    const uint8_t* const end = in + strip.length;
    deflate_->StartBands();
    for (int64_t row = 0; row < strip.rows; row += band) {
        const int64_t rows = std::min(band, strip.rows - row), size = rows * pitch;
        uint8_t* const out = scratch_.Rows(size);
        const uint8_t* const before = in;
        const int64_t got = in == nullptr ? 0 : deflate_->ContinueBands(in, end, out, size);
        Charge(TWork::wkPackedBytes, static_cast<uint64_t>(in - before));
        std::memset(out + got, 0, static_cast<size_t>(size - got));
        FinishRows(out, LineAt(strip.firstRow + row), rows);
    }
}

void TTIFFStrips::TWorker::DecodeWhole(int32_t index) {
    const TStrip& strip = StripAt(index);
    const int64_t size = strip.rows * job_.pitch;
    uint8_t* const first = LineAt(strip.firstRow);
    uint8_t* const rows = job_.direct ? first : scratch_.Rows(size);
    int64_t got = 0;
    if (strip.length > 0) {
        const uint8_t* packed = FetchPacked(index, 0, strip.length);
        // A JPEG decoder checks the strip against its rows from the strip's
        // first row.
        if (format_.scheme == TCompressionType::ctJPEG) {
            properties_.StripIndex = 0;
            properties_.RowsPerStrip.assign(1, static_cast<uint32_t>(strip.jpegRows));
            properties_.RowIndex = static_cast<uint32_t>(strip.firstRow);
        }
        Charge(TWork::wkPackedBytes, static_cast<uint64_t>(strip.length));
        uint8_t* out = rows;
        got = deflate_ != nullptr ? deflate_->Inflate(packed, out, strip.length, size, strip.length < strip.stated)
                                  : decoder_->Decode(packed, out, strip.length, size);
    }
    std::memset(rows + got, 0, static_cast<size_t>(size - got));
    FinishRows(rows, first, strip.rows);
}

// Rows unpacked side by side, a pitch apart (into the bitmap's own rows
// when they need nothing but their own bytes), made into the bitmap's rows
// from `first` on.
void TTIFFStrips::TWorker::FinishRows(uint8_t* rows, uint8_t* first, int64_t count) {
    Charge(TWork::wkRowBytes, static_cast<uint64_t>(count * format_.bytesPerRow) * job_.target.rowCost);
    const int64_t stride = job_.target.stride, pitch = job_.pitch, used = job_.target.used;
    // Rows unpacked side by side move apart to the bitmap's row distance,
    // the last first.
    if (job_.direct && pitch != stride)
        for (int64_t r = count - 1; r > 0; --r) std::memmove(first + r * stride, first + r * pitch, size_t(pitch));
    TColorManager& colors = *job_.colors;
    for (int64_t r = 0; r < count; ++r) {
        uint8_t* line = first + r * stride;
        uint8_t* row = job_.direct ? line : rows + r * pitch;
        if (format_.predictor) {
            if (format_.bits == 8) UndoPredictor8(row, format_.width, format_.samples);
            else UndoPredictor16(row, format_.width, format_.samples, format_.bigEndian);
        }
        switch (job_.target.form) {
            case TRowForm::Copy: break;
            case TRowForm::SwapRB3:
                if (!traded_) SwapRedBlue(line, format_.width, 3);
                break;
            case TRowForm::SwapRB4: SwapRedBlue(line, format_.width, 4); break;
            case TRowForm::Convert:
                if (job_.target.packed) std::memset(line, 0, size_t(stride));
                colors.ConvertPixels(row, size_t(format_.bytesPerRow), line, size_t(stride),
                                     static_cast<uint32_t>(format_.width));
                break;
        }
        std::memset(line + used, 0, size_t(stride - used));
    }
}

TTIFFStrips::TOutcome TTIFFStrips::Decode(TStream& stream, const TTarget& target, TColorManager& colors,
                                          const TImageProperties& properties,
                                          const std::function<void(int64_t)>& rowsDone) const {
    const TSource source = OpenSource(stream);
    const TRunPlan plan = PlanRun();
    TJob job{};
    job.target = target;
    job.colors = &colors;
    job.properties = &properties;
    job.direct = target.form != TRowForm::Convert;
    // Fill order 2 holds for all data but JPEG strips; the fax decoders
    // turn their bits themselves.
    job.reverse = format_.reversed && !IsFax(format_.scheme) && format_.scheme != TCompressionType::ctJPEG;
    // JPEG strips come out at the bitmap's row distance, straight into its
    // rows; other data a row after the other.
    job.pitch = job.direct && format_.scheme == TCompressionType::ctJPEG ? target.stride : format_.bytesPerRow;
    // Fax strips with end-of-line codes decode on several threads each: when
    // there are too few strips to keep the threads busy, the strips go one
    // after another.
    job.faxPieces = format_.scheme == TCompressionType::ctFax3 && plan.count < size_t(2 * par::ThreadCount());
    return RunPieces(job, source, plan, rowsDone);
}

// Where the strips' bytes come from: a memory stream's own block; from a
// file, strips that share no bytes are read by the threads that decode
// them, each through a handle of its own; otherwise all strips' bytes are
// read before they are decoded, each stretch of the stream once.
TTIFFStrips::TSource TTIFFStrips::OpenSource(TStream& stream) const {
    TSource source;
    int64_t total = 0, sum = 0;
    for (int64_t e : extent_) total += e;
    for (size_t i = 0; i < count_; ++i)
        if (strips_[i].repeats < 0) sum += strips_[i].length;
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    if (auto* file = memory == nullptr && sum == total ? dynamic_cast<TFileStream*>(&stream) : nullptr) {
        source.fileName = file->FileName();
        return source;
    }
    source.data.Allocate(count_);
    if (memory != nullptr) {
        for (size_t i = 0; i < count_; ++i)
            if (strips_[i].length > 0) source.data[i] = memory->Memory() + strips_[i].start;
        return source;
    }
    if (total == 0) return source;
    // Where each start's bytes go in the block: strips that lie side by
    // side come in one piece, others a stretch at a time.
    TLoadBuffer<int64_t> placed(starts_.size(), false);
    const int64_t span = starts_[starts_.size() - 1] + extent_[extent_.size() - 1] - starts_[0];
    const bool together = span <= total + total / 4 + 65536;
    source.block = TPixelBuffer::Allocate(static_cast<size_t>(together ? span : total), false);
    if (together) {
        stream.SetPosition(starts_[0]);
        stream.ReadBuffer(source.block.data(), span);
        for (size_t k = 0; k < starts_.size(); ++k) placed[k] = starts_[k] - starts_[0];
    } else {
        int64_t at = 0;
        for (size_t k = 0; k < starts_.size(); ++k) {
            stream.SetPosition(starts_[k]);
            stream.ReadBuffer(source.block.data() + at, extent_[k]);
            placed[k] = at;
            at += extent_[k];
        }
    }
    size_t last = 0;
    for (size_t i = 0; i < count_; ++i)
        if (strips_[i].length > 0) source.data[i] = source.block.data() + placed[StartIndex(strips_[i].start, last)];
    return source;
}

// Stored rows go in pieces, each a piece of work of its own: a large
// strip's rows in several, small strips whose bytes follow one another
// whole in the file in one. Packed strips go whole. Strips that repeat an
// earlier one wait for it.
TTIFFStrips::TRunPlan TTIFFStrips::PlanRun() const {
    const int64_t bytesPerRow = format_.bytesPerRow;
    const int64_t band = bytesPerRow > 0 ? std::max<int64_t>(1, kPieceBytes / bytesPerRow) : 1;
    TRunPlan plan;
    plan.pieces.Allocate(count_ + static_cast<size_t>(rowsCovered_ / band) + 1, false);
    plan.repeats.Allocate(count_, false);
    size_t open = SIZE_MAX;  // the piece the next strip may join
    for (size_t i = 0; i < count_; ++i) {
        const TStrip& strip = strips_[i];
        if (strip.repeats >= 0) {
            plan.repeats[plan.repeatCount++] = int32_t(i);
            continue;
        }
        if (format_.scheme != TCompressionType::ctNone) {
            plan.pieces[plan.count++] = TPiece{int32_t(i), 0, strip.rows, strip.length};
            continue;
        }
        if (open != SIZE_MAX) {
            TPiece& piece = plan.pieces[open];
            const TStrip& last = strips_[i - 1];
            if (strip.start == last.start + last.length && last.length == last.rows * bytesPerRow &&
                last.repeats < 0 && piece.rows + strip.rows <= band) {
                piece.rows += strip.rows;
                piece.have += strip.length;
                continue;
            }
        }
        for (int64_t row = 0; row < strip.rows; row += band) {
            const int64_t rows = std::min(band, strip.rows - row);
            plan.pieces[plan.count++] = TPiece{
                int32_t(i), row, rows, std::clamp<int64_t>(strip.length - row * bytesPerRow, 0, rows * bytesPerRow)};
        }
        open = strip.rows < band ? plan.count - 1 : SIZE_MAX;
    }
    return plan;
}

// Pieces decode on several threads, each run of pieces with a decoder of
// its own. What a piece raises, and its warnings, wait until all are done;
// then the strips that repeat another take its finished rows.
TTIFFStrips::TOutcome TTIFFStrips::RunPieces(const TJob& job, const TSource& source, const TRunPlan& plan,
                                             const std::function<void(int64_t)>& rowsDone) const {
    std::mutex mutex;
    std::vector<TRunReport> reports;  // of runs that failed or warned; a few a thread at most
    std::atomic<int64_t> done{0};
    auto run = [&](int32_t begin, int32_t end) {
        // Where the bytes of the run's pieces end in the file (pieces with
        // none, past its end, do not count).
        int64_t runEnd = 0;
        for (auto k = size_t(begin); k < size_t(end); ++k) {
            const TPiece& piece = plan.pieces[k];
            const TStrip& strip = strips_[size_t(piece.strip)];
            if (piece.have > 0) runEnd = std::max(runEnd, strip.start + piece.row * format_.bytesPerRow + piece.have);
        }
        TRunReport report;
        auto current = size_t(begin);
        try {
            TWorker worker(*this, job, source, runEnd, report);
            worker.Begin(current);
            // Rows done are told once a run: progress is reported when a run
            // ends.
            int64_t rows = 0;
            for (; current < size_t(end); ++current) {
                worker.Run(plan.pieces[current], current);
                rows += plan.pieces[current].rows;
            }
            worker.End();
            done += rows;
        } catch (...) {
            report.failed = std::min(current, size_t(end) - 1);
            report.error = std::current_exception();
        }
        if (report.error || !report.warnings.empty()) {
            std::lock_guard lock(mutex);
            reports.push_back(std::move(report));
        }
    };
    const auto count = static_cast<int32_t>(plan.count);
    if (job.faxPieces) run(0, count);
    else par::ForRows(count, run, [&](int32_t) { rowsDone(done.load()); });

    const int64_t stride = job.target.stride;
    par::ForRows(static_cast<int32_t>(plan.repeatCount), [&](int32_t begin, int32_t end) {
        for (int32_t k = begin; k < end; ++k) {
            const TStrip& strip = strips_[size_t(plan.repeats[size_t(k)])];
            const TStrip& from = strips_[size_t(strip.repeats)];
            ChargeWork(TWork::wkRowBytes, static_cast<uint64_t>(strip.rows * stride));
            std::memcpy(job.target.pixels + strip.firstRow * stride, job.target.pixels + from.firstRow * stride,
                        static_cast<size_t>(strip.rows * stride));
            done += strip.rows;
        }
    });
    rowsDone(done.load());
    CheckLoadCancel();

    // As if the strips had been read in turn: the first failure, and the
    // warnings of the pieces up to it.
    TOutcome outcome;
    size_t failed = SIZE_MAX;
    for (const TRunReport& report : reports)
        if (report.failed < failed) failed = report.failed, outcome.error = report.error;
    std::vector<std::pair<size_t, std::string>> warnings;
    for (TRunReport& report : reports)
        for (auto& warning : report.warnings)
            if (warning.first <= failed) warnings.push_back(std::move(warning));
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& warning : warnings) outcome.warnings.push_back(std::move(warning.second));
    return outcome;
}
