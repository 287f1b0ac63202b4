// Writing image data: codes packed least significant bit first into data
// sub-blocks, by the LZW coder or the run-length coder.
#include "gif/GIFEncoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gif/GIFInternal.h"

// ------------------------------------------------------------ sub-block output

int64_t TGIFStream::Read(void*, int64_t) { throw Exception("Invalid stream operation"); }

// Every stream operation of the base stream throws, so data can only go out through a writer that
// overrides them.
int64_t TGIFStream::Write(const void*, int64_t) { throw Exception("Invalid stream operation"); }

int64_t TGIFStream::Seek(int64_t, TSeekOrigin) { throw Exception("Invalid stream operation"); }

// dirty_ is true only while bytes wait in the buffer since the last flush.
TGIFWriter::~TGIFWriter() {
    // Reached with data held only on the normal path or while an exception
    // passes; nothing may be raised from here.
    if (!dirty_) return;
    try {
        FlushBlock();
    } catch (...) {
    }
}

// Byte 0 of buffer_ is kept for the length and data starts at fill_, which is 1 when empty, so a
// block holds at most 255 bytes; writing 300 bytes from empty sends one block of 255 and leaves
// 45, with fill_ at 46.
int64_t TGIFWriter::Write(const void* buffer, int64_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (int64_t left = count; left > 0;) {
        dirty_ = true;
        const int64_t n = std::min<int64_t>(left, 256 - fill_);
        std::memcpy(buffer_.data() + fill_, bytes, static_cast<size_t>(n));
        fill_ += static_cast<int>(n);
        bytes += n;
        left -= n;
        if (fill_ == 256) FlushBlock();
    }
    return count;
}

void TGIFWriter::FlushBlock() {
    if (fill_ > 1) {
        // The length byte counts only the data bytes, so a full buffer gives 255.
        buffer_[0] = static_cast<uint8_t>(fill_ - 1);
        const int n = fill_;
        // The state is reset before the write, so a target that throws leaves nothing for the
        // destructor to write a second time.
        fill_ = 1;
        dirty_ = false;
        target_.WriteBuffer(buffer_.data(), n);
        return;
    }
    dirty_ = false;
}

// ------------------------------------------------------------ hash table

void THashTable::Reset() {
    // When more slots were used than the list of used slots holds, the whole table is wiped;
    // otherwise only the listed slots are cleared.
    if (usedCount_ > kListed)
        slots_.fill(kEmptySlot);
    else
        for (int i = 0; i < usedCount_; ++i) slots_[used_[static_cast<size_t>(i)]] = kEmptySlot;
    usedCount_ = 0;
}

// Each slot packs the key above bit 12 and the code in the low 12 bits; the search walks up to
// kMaxProbes - 1 further slots, returns the code on a match, or -1 with free set to the first
// empty slot, or to -1 when none is found in range.
int THashTable::FindFurther(uint32_t key, int h, int& free) {
    for (int probes = 1; probes < kMaxProbes; ++probes) {
        h = NextSlot(h);
        const uint32_t slot = slots_[static_cast<size_t>(h)];
        if ((slot >> 12) == key || slot == kEmptySlot) {
            steps_ += static_cast<uint64_t>(probes);
            if (slot != kEmptySlot) return static_cast<int>(slot & 0xFFF);
            free = h;
            return -1;
        }
    }
    steps_ += kMaxProbes - 1;
    free = -1;
    return -1;
}

// ------------------------------------------------------------ encoder driver

void TGIFEncoder::ColorNotInTable() { RaiseGIFError("Color not in color table"); }

std::vector<int> TGIFEncoder::RowOrder() const {
    // Interlaced frames are written in the interlaced row order; otherwise rows go from top to
    // bottom.
    if (interlaced_) return gifcodec::InterlacedRowOrder(height_);
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y) rows.push_back(y);
    return rows;
}

void TGIFEncoder::Encode(TStream& stream, int bitsPerPixel, int width, int height, bool interlaced,
                         const uint8_t* pixels, int colors) {
    colors_ = colors;
    // The minimum code size is never below 2; with 1 bit per pixel it becomes 2, giving clear code
    // 4, end code 5, first free code 6, a starting width of 3 bits and a highest code of 7.
    bitsPerPixel_ = std::max(bitsPerPixel, 2);
    width_ = width;
    height_ = height;
    interlaced_ = interlaced;
    pixels_ = pixels;
    WriteOneByte(stream, static_cast<uint8_t>(bitsPerPixel_));
    initialWidth_ = codeWidth_ = bitsPerPixel_ + 1;
    highestCode_ = (1 << codeWidth_) - 1;
    clearCode_ = 1 << bitsPerPixel_;
    endCode_ = clearCode_ + 1;
    firstFreeCode_ = clearCode_ + 2;
    accumulator_ = 0;
    accumulatorBits_ = 0;
    bitsWritten_ = 0;
    clearPending_ = false;
    {
        // The writer cuts codes into sub-blocks; leaving this scope destroys it and flushes the
        // last partial block before the zero terminator is written.
        TGIFWriter writer(stream);
        writer_ = &writer;
        // The guard sets writer_ back to null on any exit from the scope, an exception included,
        // so writer_ never points at the destroyed writer.
        struct Forget {
            TGIFWriter*& w;
            ~Forget() { w = nullptr; }
        } forget{writer_};
        // A missing or empty frame still gets a well-formed stream made of the end code alone.
        if (pixels_ != nullptr && width_ > 0 && height_ > 0) CompressPixels();
        EmitCode(endCode_);
    }
    WriteOneByte(stream, 0);
}

void TGIFEncoder::EmitClear() {
    // The flag is set before the code goes out, so the next widening returns the width to its
    // starting value.
    clearPending_ = true;
    EmitCode(clearCode_);
}

// ------------------------------------------------------------ LZW

void TLZWEncoder::Widen() {
    // After a clear the width drops back to its start; otherwise it grows by one bit, and at 12
    // bits highestCode_ is set above the largest 12-bit code.
    if (clearPending_) {
        codeWidth_ = initialWidth_;
        highestCode_ = (1 << codeWidth_) - 1;
        clearPending_ = false;
    } else {
        ++codeWidth_;
        highestCode_ = codeWidth_ >= 12 ? 4096 : (1 << codeWidth_) - 1;
    }
}

void TLZWEncoder::EmitClear() {
    TGIFEncoder::EmitClear();
    // The dictionary is emptied and the next code starts again after the end code, as a reader's
    // table does after a clear.
    table_->Reset();
    nextFreeCode_ = firstFreeCode_;
}

void TLZWEncoder::CompressPixels() {
    table_ = std::make_unique<THashTable>();
    // The guard stores the probe count and frees the table even when ColorNotInTable throws in the
    // middle of the frame.
    struct Free {
        std::unique_ptr<THashTable>& t;
        uint64_t& steps;
        ~Free() {
            steps = t->ProbeSteps();
            t.reset();
        }
    } freeTable{table_, probeSteps_};
    nextFreeCode_ = firstFreeCode_;
    EmitClear();
    THashTable& table = *table_;
    // Every byte is below 256: only smaller tables need the check.
    const bool check = colors_ < 256;
    const std::vector<int> rows = RowOrder();
    int prefix = -1;
    int64_t rowStart = 0;  // pixels of the rows before this one
    const int densityFrom = firstFreeCode_ + DensityCodes();
    for (int y : rows) {
        const uint8_t* row = pixels_ + int64_t(y) * width_;
        const uint8_t* p = row;
        const uint8_t* end = p + width_;
        if (check)
            for (const uint8_t* q = p; q < end; ++q)
                if (*q >= colors_) ColorNotInTable();
        // Only the very first pixel starts a prefix; after that the prefix carries over from one
        // row to the next in row order.
        if (prefix < 0) prefix = *p++;
        for (; p < end; ++p) {
            // A prefix is at most 4095, so the key fits in 20 bits, the width the table's upper
            // slot bits hold.
            const uint32_t key = (uint32_t(prefix) << 8) | *p;
            int free;
            const int code = table.Find(key, free);
            if (code >= 0) {
                prefix = code;
                continue;
            }
            // No match: the prefix's code goes out and the current pixel starts a new string.
            TLZWEncoder::EmitCode(prefix);
            prefix = *p;
            // A walk with no room near enough counts as a full table, and
            // so do codes that pass the density a reader takes.
            if (nextFreeCode_ < 4095 && free >= 0 &&
                (nextFreeCode_ < densityFrom || !PastDensity(rowStart + (p - row))))
                table.Store(free, key, nextFreeCode_++);
            else
                TLZWEncoder::EmitClear();
        }
        rowStart += width_;
    }
    // The last string pending at the end of the frame is written before the end code.
    TLZWEncoder::EmitCode(prefix);
}

// ------------------------------------------------------------ run-length coder

int64_t IntegerRoot(int64_t x) {
    // The result is only close to the square root, e.g. 2 for 10, and callers correct it.
    if (x < 2) return x;
    int64_t r = 1;
    for (int64_t q = x / 4; q > 0; q /= 4) r *= 2;
    for (int guard = 0; guard < 128; ++guard) {
        const int64_t v = (x / r + r) / 2;
        if (v == r || v == r + 1) break;
        r = v;
    }
    return r;
}

// Counts the codes needed for count pixels when run codes grow 1, 2, ..., n pixels long; a full
// cycle covers n(n+1)/2 pixels in n codes, and the rest r needs the smallest m with m(m+1)/2 at
// least r. For count 10 and n 3: one cycle of 6 gives 3 codes, r is 4, m is 3, so 6.
int64_t RunCodeCost(int64_t count, int64_t n) {
    if (n <= 0) return 0;
    const int64_t per = n * (n + 1) / 2;
    int64_t cost = count / per * n;
    const int64_t r = count % per;
    if (r > 0) {
        int64_t m = IntegerRoot(r);
        while (m > 0 && m * (m + 1) >= 2 * r) --m;
        while (m * (m + 1) < 2 * r) ++m;
        cost += m;
    }
    return cost;
}

void TRLEEncoder::EmitClear() {
    // The counters start over as a reader's table does after a clear; the width is reset after the
    // base clear, which sets clearPending_.
    growthThreshold_ = growthStart_;
    clearThreshold_ = clearStart_;
    codeCount_ = 0;
    tableLength_ = 0;
    TGIFEncoder::EmitClear();
    codeWidth_ = initialWidth_;
}

void TRLEEncoder::EmitRunCode(int code) {
    clearPending_ = false;
    TGIFEncoder::EmitCode(code);
    // A code below the clear code stands for one pixel, and run code firstFreeCode_ + k - 2 stands
    // for k pixels; with first free code 6, code 8 is 4 pixels.
    pixelsCoded_ += code < clearCode_ ? 1 : code - firstFreeCode_ + 2;
    ++codeCount_;
    // The width grows when the code count reaches the threshold, and the next growth comes 1 <<
    // codeWidth_ codes later.
    if (codeCount_ == growthThreshold_) {
        growthThreshold_ += 1 << codeWidth_;
        ++codeWidth_;
    }
    if (codeCount_ >= clearThreshold_ || PastDensity(pixelsCoded_)) EmitClear();
}

void TRLEEncoder::RestoreClearThreshold() {
    clearThreshold_ = clearStart_;
    if (codeCount_ >= clearThreshold_) EmitClear();
}

void TRLEEncoder::EndRunFresh(int count) {
    // The clear limit is lifted while a run is being written and put back by
    // RestoreClearThreshold.
    clearThreshold_ = usableRunCodes_;
    tablePixel_ = pixel_;
    // Run codes go out 1, 2, 3, ... pixels long; for 7 pixels: one pixel, a run of 2, a run of 3,
    // then the last single pixel.
    for (int k = 1; count > 0;) {
        if (k == 1) {
            tableLength_ = 1;
            EmitRunCode(pixel_);
            count -= 1;
        } else if (count >= k) {
            tableLength_ = k;
            EmitRunCode(firstFreeCode_ + k - 2);
            count -= k;
        } else {
            ++tableLength_;
            EmitRunCode(count == 1 ? pixel_ : firstFreeCode_ + count - 2);
            break;
        }
        // A clear inside EmitRunCode leaves codeCount_ at 0, so the lengths start again from one
        // pixel.
        k = codeCount_ == 0 ? 1 : k + 1;
    }
    RestoreClearThreshold();
}

void TRLEEncoder::EndRunCheapest(int count) {
    // A clear plus fresh codes is chosen only when it takes fewer codes than one code per pixel;
    // for 10 pixels with room for many codes that is 1 + 4 against 10.
    if (1 + RunCodeCost(count, usableRunCodes_) < count) {
        EmitClear();
        EndRunFresh(count);
        return;
    }
    for (int i = 0; i < count; ++i) EmitRunCode(pixel_);
}

void TRLEEncoder::EndRunReusing(int count) {
    // The longest run already in the table is repeated, and any rest is covered by one shorter
    // code.
    int64_t full = count / tableLength_;
    int64_t rest = count % tableLength_;
    int64_t extra = rest > 0 ? 1 : 0;
    // When the repeats would pass the usable codes, the cost is redone as the repeats that fit
    // plus the rest written fresh after a clear.
    if (codeCount_ + full + extra > usableRunCodes_) {
        full = usableRunCodes_ - codeCount_;
        rest = count - full * tableLength_;
        extra = 1 + RunCodeCost(rest, usableRunCodes_);
    }
    if (1 + RunCodeCost(count, usableRunCodes_) < full + extra) {
        EmitClear();
        EndRunFresh(count);
        return;
    }
    clearThreshold_ = usableRunCodes_;
    const int length = tableLength_, runCode = firstFreeCode_ + length - 2;
    // A clear (the codes too dense) ends the reuse: what is left goes fresh.
    int64_t i = 0;
    for (; i < full && !clearPending_; ++i) EmitRunCode(runCode);
    rest += (full - i) * length;
    if (rest > 0) {
        if (clearPending_)
            EndRunFresh(static_cast<int>(rest));
        else
            EmitRunCode(rest == 1 ? pixel_ : firstFreeCode_ + static_cast<int>(rest) - 2);
    }
    RestoreClearThreshold();
}

void TRLEEncoder::EndRun(int count) {
    // The choices are a single pixel, fresh codes right after a clear, single codes or a clear
    // when the table holds no run of this pixel, or reuse of the run in the table.
    if (count == 1)
        EmitRunCode(pixel_);
    else if (clearPending_)
        EndRunFresh(count);
    else if (tableLength_ < 2 || tablePixel_ != pixel_)
        EndRunCheapest(count);
    else
        EndRunReusing(count);
}

void TRLEEncoder::CompressPixels() {
    growthStart_ = clearCode_ - 1;
    // With 8 bits per pixel the clear code is 256, so growth starts at 255, the clear limit is 254
    // and 3837 codes are usable for runs.
    clearStart_ = bitsPerPixel_ <= 3 ? 9 : clearCode_ - 2;
    usableRunCodes_ = 4095 - firstFreeCode_;
    tablePixel_ = -1;
    pixelsCoded_ = 0;
    EmitClear();
    pixel_ = -1;
    int run = 0;
    for (int y : RowOrder()) {
        const uint8_t* p = pixels_ + int64_t(y) * width_;
        for (int x = 0; x < width_; ++x) {
            const int pixel = p[x];
            if (pixel >= colors_) ColorNotInTable();
            // Runs carry over row ends in row order, so a colour that spans two rows is one run.
            if (run > 0 && pixel != pixel_) {
                EndRun(run);
                run = 0;
            }
            if (pixel == pixel_ && run > 0) {
                ++run;
            } else {
                pixel_ = pixel;
                run = 1;
            }
        }
    }
    if (run > 0) EndRun(run);
}

// ------------------------------------------------------------ a frame's data

void TGIFSubImage::EncodeFrameData(TStream& stream) {
    int bits, colors;
    // A frame with its own colour table is checked against that table's size; otherwise every
    // value of the picture's bit depth counts as a colour.
    if (colorMap_->Count() > 0) {
        bits = colorMap_->TableBits();
        colors = colorMap_->Count();
    } else {
        bits = owner_->BitsPerPixel();
        colors = 1 << bits;
    }
    std::unique_ptr<TGIFEncoder> encoder;
    // Encoding 1 selects the run-length coder and any other value the LZW coder.
    if (owner_->Encoding == 1)
        encoder = std::make_unique<TRLEEncoder>();
    else
        encoder = std::make_unique<TLZWEncoder>();
    encoder->Encode(stream, bits, Width(), Height(), IsInterlaced(), std::as_const(pixels_).data(), colors);
}
