// The strips of a TIFF image: where each lies in the file and which rows it
// holds, checked against the file before anything is allocated, and the
// strips decoded into a bitmap's rows on several threads.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/LoadBuffer.h"
#include "rasterformats/RasterGraphic.h"

class TColorManager;
class TLoadContext;

// How a decoded row becomes a row of the bitmap.
enum class TRowForm : uint8_t {
    Copy,     // the same bytes
    SwapRB3,  // 8-bit RGB to blue, green, red: red and blue trade places
    SwapRB4,  // 8-bit RGBA to blue, green, red, alpha
    Convert,  // through the colour manager, from a row of its own
};

// What the strips hold and how their rows reach the bitmap.
struct TTIFFStripFormat {
    TCompressionType scheme = TCompressionType::ctNone;
    int32_t width = 0, height = 0;
    uint8_t bits = 0, samples = 0;
    int64_t bytesPerRow = 0;  // of the data, not of the bitmap
    uint32_t faxOptions = 0;
    bool reversed = false;   // fill order 2
    bool predictor = false;  // horizontal differences of 8- or 16-bit samples
    bool bigEndian = false;
};

// Bytes held in a container the load's meter does not see (the file's JPEG
// tables, which the JPEG decoders take as a vector), charged to the
// installed load while this lives.
class TChargedBytes {
public:
    TChargedBytes() = default;
    TChargedBytes(const TChargedBytes&) = delete;
    TChargedBytes& operator=(const TChargedBytes&) = delete;
    ~TChargedBytes();
    void Charge(uint64_t bytes);

private:
    TLoadContext* load_ = nullptr;
    uint64_t bytes_ = 0;
};

class TTIFFStrips {
public:
    // The table from the directory: strip offsets (from base), byte counts
    // (needed for packed strips only) and rows per strip (the last value
    // goes on for the strips after it). Raises the invalid-format message
    // for a table without offsets, packed strips without their counts, a
    // picture the strips' bytes cannot back, or packed strips that would put
    // more than twice the bytes they take in the file, and 64 KiB, through
    // the decoders.
    // mostOfJPEG(start, bytes, enough) gives the most bytes of rows the
    // JPEG data of a strip can decode to, or any figure of `enough` or more
    // when it is that much.
    TTIFFStrips(const TTIFFStripFormat& format, std::span<const uint32_t> offsets, std::span<const uint32_t> byteCounts,
                std::span<const uint32_t> rowsPerStrip, int64_t base, int64_t streamSize,
                const std::function<int64_t(int64_t start, int64_t bytes, int64_t enough)>& mostOfJPEG);
    ~TTIFFStrips();

    int32_t Count() const { return static_cast<int32_t>(count_); }
    // Rows the strips reach, from the top; those below are the caller's.
    int64_t RowsCovered() const { return rowsCovered_; }

    // Where the rows go: the bitmap's first row, the distance between rows,
    // the bytes of a row its format fills (the rest is padding, which is
    // written zero), how a decoded row becomes one of its rows, and the
    // work a byte of decoded rows costs on its way.
    struct TTarget {
        uint8_t* pixels = nullptr;
        int64_t stride = 0;
        int64_t used = 0;
        bool packed = false;  // 1 or 4 bits a pixel
        TRowForm form = TRowForm::Convert;
        uint64_t rowCost = 1;
    };
    // What a decode leaves: the strips' warnings in strip order, up to the
    // first strip that failed, and what it raised (as if the strips had been
    // read one after another).
    struct TOutcome {
        std::vector<std::string> warnings;
        std::exception_ptr error;
    };
    // Decodes every strip into its rows, rows the data does not cover zero.
    // The colour manager's converter must be chosen already. A JPEG decoder
    // takes its fields from properties. rowsDone hears the rows done so far,
    // on the calling thread. A load cancelled meanwhile ends with EAbort.
    TOutcome Decode(TStream& stream, const TTarget& target, TColorManager& colors, const TImageProperties& properties,
                    const std::function<void(int64_t rowsDone)>& rowsDone) const;

    // Where a strip starts, its bytes in the stream (and as many as the
    // directory says), the rows it holds, the rows a JPEG strip must have
    // by its place among the strips read, and the earlier strip whose rows
    // it repeats, or -1.
    struct TStrip {
        int64_t start, length, stated, rows, firstRow, jpegRows;
        int32_t repeats;
    };

private:
    struct TJob;
    struct TSource;
    struct TPiece;
    struct TRunPlan;
    struct TRunReport;
    class TWorker;

    // The steps of the table, in order.
    void ListStrips(std::span<const uint32_t> offsets, std::span<const uint32_t> byteCounts,
                    std::span<const uint32_t> rowsPerStrip, int64_t base, int64_t streamSize);
    void CutAtNextStarts(TLoadBuffer<int64_t>& rowsAt, TLoadBuffer<int32_t>& stripsAt);
    void CheckBacked(const TLoadBuffer<int64_t>& rowsAt, int64_t streamSize,
                     const std::function<int64_t(int64_t, int64_t, int64_t)>& mostOfJPEG) const;
    void FindRepeats(const TLoadBuffer<int32_t>& stripsAt);
    // Where the distinct start `start` is among starts_, trying the one
    // after `last` first.
    size_t StartIndex(int64_t start, size_t& last) const;

    // The steps of a decode: where the bytes come from, the pieces of work,
    // and the pieces decoded on several threads.
    TSource OpenSource(TStream& stream) const;
    TRunPlan PlanRun() const;
    TOutcome RunPieces(const TJob& job, const TSource& source, const TRunPlan& plan,
                       const std::function<void(int64_t rowsDone)>& rowsDone) const;

    TTIFFStripFormat format_;
    TLoadBuffer<TStrip> strips_;
    size_t count_ = 0;
    int64_t rowsCovered_ = 0;
    // The distinct places strips start, and the bytes taken from each.
    TLoadBuffer<int64_t> starts_, extent_;
};
