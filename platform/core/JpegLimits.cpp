#include "platform/core/JpegLimits.h"

#include <cstdlib>

#include <jerror.h>

#include "platform/core/LoadContext.h"

namespace jpeglimits {
namespace {

uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

const char* const kMessages[] = {kTooManyScansText, kLoadStoppedText};

// The coefficient positions a row of blocks of the current scan visits: a
// row of MCUs of an interleaved scan, the v_samp_factor rows of blocks of
// a single component's, each over the scan's band (all 64 positions in a
// sequential file, one in a DC scan).
uint64_t RowPositions(const jpeg_decompress_struct& c) {
    const uint64_t band = c.Se >= c.Ss ? uint64_t(c.Se - c.Ss + 1) : 1;
    const uint64_t blocks = c.comps_in_scan == 1
                                ? uint64_t(c.cur_comp_info[0]->width_in_blocks) * c.cur_comp_info[0]->v_samp_factor
                                : uint64_t(c.MCUs_per_row) * c.blocks_in_MCU;
    return blocks * band;
}

}  // namespace

uint64_t FewestBits(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    return blocks;
}

uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) return 0;
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        blocks += RoundUp(comp.width_in_blocks, uint64_t(comp.h_samp_factor)) *
                  RoundUp(comp.height_in_blocks, uint64_t(comp.v_samp_factor));
    }
    return blocks * sizeof(JBLOCK);
}

uint64_t MostHeld(uint64_t bytes) { return loadpolicy::Budget(TLoadKind::lkJPEG, bytes).memory; }

bool Backed(const jpeg_decompress_struct& cinfo, uint64_t bytes, uint64_t pixelBytes) {
    if (!cinfo.arith_code && FewestBits(cinfo) > 8 * bytes) return false;
    const uint64_t picture = uint64_t(cinfo.image_width) * cinfo.image_height * pixelBytes;
    return picture + CoefficientBytes(cinfo) <= MostHeld(bytes);
}

// ------------------------------------------------------------ the meter

TJpegMeter::~TJpegMeter() {
    for (int pool = 0; pool < JPOOL_NUMPOOLS; ++pool) ReleasePool(pool);
}

TJpegMeter& TJpegMeter::Of(j_common_ptr cinfo) { return *static_cast<TJpegMeter*>(cinfo->client_data); }

void TJpegMeter::Attach(jpeg_decompress_struct& cinfo) {
    jpeg_memory_mgr& mem = *cinfo.mem;
    inner_ = mem;
    mem.alloc_small = AllocSmall;
    mem.alloc_large = AllocLarge;
    mem.alloc_sarray = AllocSamples;
    mem.alloc_barray = AllocBlocks;
    mem.request_virt_sarray = RequestSamples;
    mem.request_virt_barray = RequestBlocks;
    mem.free_pool = FreePool;
    mem.self_destruct = SelfDestruct;
    cinfo.client_data = this;
    progress_.progress_monitor = Monitor;
    cinfo.progress = &progress_;
    cinfo.err->addon_message_table = kMessages;
    cinfo.err->first_addon_message = kTooManyScans;
    cinfo.err->last_addon_message = kLoadStopped;
    stopped_ = false;
    stoppedBy_ = nullptr;
}

void TJpegMeter::Watch(const jpeg_decompress_struct&, uint64_t bytes, bool cut) {
    const uint64_t work = loadpolicy::Budget(TLoadKind::lkJPEG, bytes).work / loadpolicy::kJpegScanShare;
    allowed_ = work / loadpolicy::kWorkCost[static_cast<int>(TWork::wkCoefficients)];
    visited_ = 0;
    cut_ = cut;
    ended_ = false;
    scan_ = -1;
    rowPositions_ = 0;
    blockRows_ = outputRows_ = 0;
}

bool TJpegMeter::Cut(const jpeg_decompress_struct& cinfo) {
    const auto* meter = static_cast<const TJpegMeter*>(cinfo.client_data);
    return meter != nullptr && meter->ended_;
}

void TJpegMeter::RaiseIfStopped() const {
    if (!stopped_ || stoppedBy_ == nullptr) return;
    stoppedBy_->CheckCancel();
    stoppedBy_->Refuse();
}

void TJpegMeter::Stop(j_common_ptr cinfo, TLoadContext* load) {
    stopped_ = true;
    stoppedBy_ = load;
    ERREXIT(cinfo, kLoadStopped);
    std::abort();  // the error exit does not come back
}

// Charged before libjpeg allocates; bytes of a pool libjpeg does not know
// are left to it to refuse.
void TJpegMeter::Charge(j_common_ptr cinfo, int pool, uint64_t bytes) {
    TLoadContext* load = CurrentLoad();
    if (load == nullptr || pool < 0 || pool >= JPOOL_NUMPOOLS) return;
    if (!load->TryChargeMemory(bytes)) Stop(cinfo, load);
    // A decompressor kept from one load to the next leaves what it held in
    // the first to libjpeg.
    if (meter_ != load->Meter()) {
        for (int p = 0; p < JPOOL_NUMPOOLS; ++p) ReleasePool(p);
        meter_ = load->Meter();
    }
    held_[pool] += bytes;
}

void TJpegMeter::ReleasePool(int pool) {
    if (meter_ && held_[pool] > 0) meter_->Release(held_[pool]);
    held_[pool] = 0;
}

void* TJpegMeter::AllocSmall(j_common_ptr cinfo, int pool, size_t bytes) {
    TJpegMeter& self = Of(cinfo);
    self.Charge(cinfo, pool, bytes);
    return self.inner_.alloc_small(cinfo, pool, bytes);
}

void* TJpegMeter::AllocLarge(j_common_ptr cinfo, int pool, size_t bytes) {
    TJpegMeter& self = Of(cinfo);
    self.Charge(cinfo, pool, bytes);
    return self.inner_.alloc_large(cinfo, pool, bytes);
}

JSAMPARRAY TJpegMeter::AllocSamples(j_common_ptr cinfo, int pool, JDIMENSION samples, JDIMENSION rows) {
    TJpegMeter& self = Of(cinfo);
    self.Charge(cinfo, pool, (uint64_t(samples) * sizeof(JSAMPLE) + sizeof(JSAMPROW)) * rows);
    return self.inner_.alloc_sarray(cinfo, pool, samples, rows);
}

JBLOCKARRAY TJpegMeter::AllocBlocks(j_common_ptr cinfo, int pool, JDIMENSION blocks, JDIMENSION rows) {
    TJpegMeter& self = Of(cinfo);
    self.Charge(cinfo, pool, (uint64_t(blocks) * sizeof(JBLOCK) + sizeof(JBLOCKROW)) * rows);
    return self.inner_.alloc_barray(cinfo, pool, blocks, rows);
}

// The whole-image arrays: libjpeg's own manager allocates them, all at
// once, when the decompressor starts; charged when they are asked for.
jvirt_sarray_ptr TJpegMeter::RequestSamples(j_common_ptr cinfo, int pool, boolean zero, JDIMENSION samples,
                                            JDIMENSION rows, JDIMENSION access) {
    TJpegMeter& self = Of(cinfo);
    self.Charge(cinfo, pool, uint64_t(samples) * rows * sizeof(JSAMPLE));
    return self.inner_.request_virt_sarray(cinfo, pool, zero, samples, rows, access);
}

jvirt_barray_ptr TJpegMeter::RequestBlocks(j_common_ptr cinfo, int pool, boolean zero, JDIMENSION blocks,
                                           JDIMENSION rows, JDIMENSION access) {
    TJpegMeter& self = Of(cinfo);
    self.Charge(cinfo, pool, uint64_t(blocks) * rows * sizeof(JBLOCK));
    return self.inner_.request_virt_barray(cinfo, pool, zero, blocks, rows, access);
}

void TJpegMeter::FreePool(j_common_ptr cinfo, int pool) {
    TJpegMeter& self = Of(cinfo);
    if (pool >= 0 && pool < JPOOL_NUMPOOLS) self.ReleasePool(pool);
    self.inner_.free_pool(cinfo, pool);
}

void TJpegMeter::SelfDestruct(j_common_ptr cinfo) {
    TJpegMeter& self = Of(cinfo);
    for (int pool = 0; pool < JPOOL_NUMPOOLS; ++pool) self.ReleasePool(pool);
    cinfo->client_data = nullptr;
    self.inner_.self_destruct(cinfo);
}

// Called before each row of blocks libjpeg reads while it takes in a
// multi-scan file, and before each call for rows after that: charges what
// was done since the call before, so a load past its budget, or cancelled,
// stops here within a row of blocks. A scan's first call also counts the
// whole scan for the watch, before any of it is read.
void TJpegMeter::Monitor(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    TJpegMeter& self = Of(common);
    if (cinfo->input_scan_number != self.scan_) {
        self.scan_ = cinfo->input_scan_number;
        self.blockRows_ = 0;
        self.rowPositions_ = RowPositions(*cinfo);
        self.visited_ += self.rowPositions_ * cinfo->total_iMCU_rows;
        if (self.visited_ > self.allowed_ && !self.ended_) {
            if (!self.cut_) {
                self.stopped_ = true;
                self.stoppedBy_ = CurrentLoad();
                ERREXIT(cinfo, kTooManyScans);
            }
            // The source's next read finds its end.
            cinfo->src->next_input_byte += cinfo->src->bytes_in_buffer;
            cinfo->src->bytes_in_buffer = 0;
            self.ended_ = true;
        }
    }
    uint64_t positions = 0, rowBytes = 0;
    if (cinfo->input_iMCU_row > self.blockRows_) {
        positions = uint64_t(cinfo->input_iMCU_row - self.blockRows_) * self.rowPositions_;
        self.blockRows_ = cinfo->input_iMCU_row;
    }
    if (cinfo->output_scanline > self.outputRows_) {
        rowBytes = uint64_t(cinfo->output_scanline - self.outputRows_) * cinfo->output_width *
                   uint64_t(cinfo->out_color_components);
        self.outputRows_ = cinfo->output_scanline;
    }
    if (TLoadContext* load = CurrentLoad()) {
        const bool coefficients = load->TryChargeWork(TWork::wkCoefficients, positions);
        if (!load->TryChargeWork(TWork::wkRowBytes, rowBytes) || !coefficients) self.Stop(common, load);
    }
}

}  // namespace jpeglimits
