// One load of a picture file as one object: what it may spend (a budget of
// memory and work computed from the file's size and kind by the policy in
// LoadPolicy.h), what it has spent so far, its cancel flag and where its
// warnings go.
//
// Files from outside are hostile, and a reader's own estimate of what its
// file may cost is only as good as the paths its author thought of. So the
// estimate is kept as an early refusal, and the bound is held where the
// cost arises: every block a load allocates in proportion to its picture or
// its file is charged to the load before it is touched (pixel blocks do it
// themselves, scratch comes as TLoadBuffer), and every decoding loop
// charges its work where it does it. A charge past the budget refuses the
// load with the reader's own message; a charge after Cancel ends it with
// EAbort. The same charges are the points where a load that nobody wants
// any more stops.
//
// A context is installed for the load's scope on the thread that loads
// (TLoadScope); the worker threads of par::ForRows take their caller's.
// Readers reach it through TLoadFrame, which makes one of its own when the
// caller installed none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/LoadPolicy.h"

class TStream;

// What a load does, counted by kind. Each kind weighs its own units (see
// loadpolicy::kWorkCost) in the one work budget.
enum class TWork : uint8_t {
    wkRowBytes,      // bytes of picture rows a reader writes or converts
    wkPackedBytes,   // packed bytes put through a decoder (a stretch decoded twice counts twice)
    wkDrawnPixels,   // pixels a drawing writes: metafile blits, frames composed on a screen
    wkCoefficients,  // coefficient positions JPEG scans visit, blocks times their band
    wkRecords,       // records, chunks, blocks and layers walked
    wkCount
};

// The counters of one load, shared with the blocks it charged, which may
// outlive it (a picture kept after its load gives its bytes back here).
class TLoadMeter {
public:
    // Adds bytes to those held; past the budget they are taken off again
    // and false is returned.
    bool TryHold(uint64_t bytes);
    void Release(uint64_t bytes) noexcept { held_.fetch_sub(bytes, std::memory_order_relaxed); }
    uint64_t Held() const { return held_.load(std::memory_order_relaxed); }
    uint64_t Peak() const { return peak_.load(std::memory_order_relaxed); }
    void SetBudget(uint64_t bytes) { budget_.store(bytes, std::memory_order_relaxed); }
    uint64_t Budget() const { return budget_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> held_{0}, peak_{0};
    std::atomic<uint64_t> budget_{UINT64_MAX};
};

class TLoadContext {
public:
    // Without a budget until a reader's frame sets one (Begin) or the
    // caller does (SetBudget): nothing is refused meanwhile.
    TLoadContext();
    ~TLoadContext();
    TLoadContext(const TLoadContext&) = delete;
    TLoadContext& operator=(const TLoadContext&) = delete;

    // The budget the policy gives a file of `fileBytes` of this kind: the
    // outermost reader's frame calls it.
    void Begin(TLoadKind kind, uint64_t fileBytes);
    void SetBudget(TLoadBudget budget);
    TLoadBudget Budget() const;
    TLoadKind Kind() const { return kind_; }
    uint64_t FileBytes() const { return fileBytes_; }

    // Memory: bytes about to be allocated are charged first; past the
    // budget the load is refused (Refuse) and nothing is allocated.
    void ChargeMemory(uint64_t bytes);
    void ReleaseMemory(uint64_t bytes) noexcept { meter_->Release(bytes); }
    const std::shared_ptr<TLoadMeter>& Meter() const { return meter_; }
    uint64_t MemoryHeld() const { return meter_->Held(); }
    uint64_t MemoryPeak() const { return meter_->Peak(); }

    // Work: `count` items of a kind, done or about to be done. Past the
    // budget the load is refused; once cancelled it ends with EAbort.
    void ChargeWork(TWork kind, uint64_t count);
    // The same for code that must not raise (callbacks of C libraries,
    // which then leave by their own error path): false where the charges
    // above would raise; a memory charge refused is not held.
    bool TryChargeMemory(uint64_t bytes);
    bool TryChargeWork(TWork kind, uint64_t count);
    uint64_t WorkDone() const { return work_.load(std::memory_order_relaxed); }
    uint64_t Done(TWork kind) const { return done_[static_cast<int>(kind)].load(std::memory_order_relaxed); }

    // Any thread may cancel; the load ends at its next charge (or check).
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // EAbort when cancelled.
    void CheckCancel() const;

    // How a charge past the budget refuses the load: the reader raises its
    // own message (its invalid-format text) from here. Without one the
    // refusal is EInvalidGraphic kOverBudgetText.
    void SetRefusal(std::function<void()> raise) { refusal_ = std::move(raise); }
    [[noreturn]] void Refuse() const;

    // Damage a reader decodes around: to OnWarning when set, else to the
    // application's picture-warning handler under this load's number, so
    // that one load opens one warning box at most.
    void Warn(const std::string& text);
    std::function<void(const std::string& text)> OnWarning;
    uint64_t Number() const { return number_; }

    // Debug counter: allocations of at least kUnmeteredReportBytes made on
    // this load's threads outside the meter (the test build's allocator
    // reports them here). A sound load has none.
    void NoteUnmetered(uint64_t bytes) { unmetered_.fetch_add(bytes, std::memory_order_relaxed); }
    uint64_t Unmetered() const { return unmetered_.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<TLoadMeter> meter_;
    std::atomic<uint64_t> workBudget_{UINT64_MAX};
    std::atomic<uint64_t> work_{0};
    std::atomic<uint64_t> done_[static_cast<int>(TWork::wkCount)] = {};
    std::atomic<uint64_t> unmetered_{0};
    std::atomic<bool> cancelled_{false};
    std::function<void()> refusal_;
    std::atomic<int> frames_{0};  // reader frames open on this context
    TLoadKind kind_ = TLoadKind::lkRaster;
    uint64_t fileBytes_ = 0;
    uint64_t number_;
    friend class TLoadFrame;
};

inline constexpr const char* kOverBudgetText = "Picture is not valid: it takes more than its file can account for";
inline constexpr size_t kUnmeteredReportBytes = size_t(256) << 10;

// The context installed on the calling thread, or nullptr.
TLoadContext* CurrentLoad();

// Installs a context on the calling thread for its own lifetime (the one
// before comes back after). nullptr installs none: work on a thread that
// must not charge the load it serves.
class TLoadScope {
public:
    explicit TLoadScope(TLoadContext* load);
    ~TLoadScope();
    TLoadScope(const TLoadScope&) = delete;
    TLoadScope& operator=(const TLoadScope&) = delete;

private:
    TLoadContext* outer_;
};

// Shorthands for code that may run inside a load or outside one (a frame
// rendered for a painter, a bitmap copied by a filter): they charge the
// installed context, and do nothing without one.
void ChargeWork(TWork kind, uint64_t count);
void CheckLoadCancel();

// A reader's load as it sees it: the installed context, or, when the caller
// installed none, one of its own for the frame's lifetime. The outermost
// frame of a context sets its budget from the bytes the stream holds from
// its position on; frames inside it (a TIFF inside an EPS file, a bitmap
// inside a metafile) share it.
class TLoadFrame {
public:
    TLoadFrame(TStream& stream, TLoadKind kind);
    ~TLoadFrame();
    TLoadFrame(const TLoadFrame&) = delete;
    TLoadFrame& operator=(const TLoadFrame&) = delete;
    TLoadContext& Load() { return *load_; }
    bool Outermost() const { return outermost_; }

private:
    std::unique_ptr<TLoadContext> own_;
    std::unique_ptr<TLoadScope> scope_;
    TLoadContext* load_;
    bool outermost_;
};
