/*
 * Turns the policy table into a load's budget and keeps the load's counts in atomics, so
 * par::ForRows workers can charge it alongside the loading thread. Each thread has its own
 * installed context, set by TLoadScope. A TLoadFrame uses that context, or makes and installs one
 * when there is none. Only the outermost frame sets the budget from the stream.
 */
#include "platform/core/LoadContext.h"

#include <algorithm>

#include "platform/core/Classes.h"
#include "platform/core/Dialogs.h"
#include "platform/core/SysUtils.h"

namespace loadpolicy {

TLoadBudget Budget(TLoadKind kind, uint64_t fileBytes) {
    // kind indexes kTable directly, so its order must match TLoadKind.
    const TRow& row = kTable[static_cast<int>(kind)];
    // Saturating: a file of more than 16 TB is not a concern, but its
    // product must not wrap.
    const uint64_t scaled = fileBytes > UINT64_MAX / row.bytesPerFileByte ? UINT64_MAX : fileBytes * row.bytesPerFileByte;
    // The floor is applied before the cap. For example, a 64 KB JPEG gets 65,536 x 2,100 =
    // 137,625,600 bytes (131.25 MiB), above the 72 MiB floor, and the work budget is 8 times that.
    const uint64_t memory = std::min(row.capBytes, std::max(row.floorBytes, scaled));
    const uint64_t work = memory > UINT64_MAX / kWorkPerBudgetByte ? UINT64_MAX : memory * kWorkPerBudgetByte;
    return {memory, work};
}

}  // namespace loadpolicy

bool TLoadMeter::TryHold(uint64_t bytes) {
    const uint64_t held = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // held < bytes catches a sum that wrapped. A refused charge is taken back off, so nothing is
    // left held.
    if (held > budget_.load(std::memory_order_relaxed) || held < bytes) {
        held_.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    uint64_t peak = peak_.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored a larger
    // peak.
    while (held > peak && !peak_.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return true;
}

TLoadContext::TLoadContext() : meter_(std::make_shared<TLoadMeter>()), number_(NewPictureLoad()) {}

TLoadContext::~TLoadContext() = default;

void TLoadContext::Begin(TLoadKind kind, uint64_t fileBytes) {
    kind_ = kind;
    fileBytes_ = fileBytes;
    SetBudget(loadpolicy::Budget(kind, fileBytes));
}

void TLoadContext::SetBudget(TLoadBudget budget) {
    meter_->SetBudget(budget.memory);
    workBudget_.store(budget.work, std::memory_order_relaxed);
}

TLoadBudget TLoadContext::Budget() const { return {meter_->Budget(), workBudget_.load(std::memory_order_relaxed)}; }

void TLoadContext::ChargeMemory(uint64_t bytes) {
    CheckCancel();
    if (!meter_->TryHold(bytes)) Refuse();
}

bool TLoadContext::TryChargeMemory(uint64_t bytes) { return !Cancelled() && meter_->TryHold(bytes); }

bool TLoadContext::TryChargeWork(TWork kind, uint64_t count) {
    const auto k = static_cast<int>(kind);
    // Counts and cost are added even when the charge then fails. The cost saturates rather than
    // wraps.
    done_[k].fetch_add(count, std::memory_order_relaxed);
    const uint64_t cost = count > UINT64_MAX / loadpolicy::kWorkCost[k] ? UINT64_MAX : count * loadpolicy::kWorkCost[k];
    const uint64_t before = work_.fetch_add(cost, std::memory_order_relaxed);
    const uint64_t work = before + cost < before ? UINT64_MAX : before + cost;
    // A cancelled load reports false here, so ChargeWork's CheckCancel raises EAbort before Refuse
    // is reached.
    return !Cancelled() && work <= workBudget_.load(std::memory_order_relaxed);
}

void TLoadContext::ChargeWork(TWork kind, uint64_t count) {
    if (TryChargeWork(kind, count)) return;
    CheckCancel();
    Refuse();
}

void TLoadContext::CheckCancel() const {
    if (Cancelled()) throw EAbort("");
}

void TLoadContext::Refuse() const {
    if (refusal_) refusal_();
    throw EInvalidGraphic(kOverBudgetText);
}

void TLoadContext::Warn(const std::string& text) {
    if (OnWarning) OnWarning(text);
    else PictureWarning(number_, text);
}

namespace {
thread_local TLoadContext* current = nullptr;
}  // namespace

TLoadContext* CurrentLoad() { return current; }

// The previous context is saved so that nested scopes restore it in reverse order.
TLoadScope::TLoadScope(TLoadContext* load) : outer_(current) { current = load; }

TLoadScope::~TLoadScope() { current = outer_; }

void ChargeWork(TWork kind, uint64_t count) {
    if (current != nullptr) current->ChargeWork(kind, count);
}

void CheckLoadCancel() {
    if (current != nullptr) current->CheckCancel();
}

TLoadFrame::TLoadFrame(TStream& stream, TLoadKind kind) : load_(current) {
    if (load_ == nullptr) {
        own_ = std::make_unique<TLoadContext>();
        load_ = own_.get();
        scope_ = std::make_unique<TLoadScope>(load_);
    }
    load_->CheckCancel();
    // fetch_add returns the count before this frame, so only the first open frame sets the budget.
    outermost_ = load_->frames_.fetch_add(1, std::memory_order_relaxed) == 0;
    if (outermost_) {
        const int64_t left = stream.Size() - stream.Position();
        // A stream at or past its end budgets 0 bytes, which still gets the kind's floor.
        load_->Begin(kind, left > 0 ? static_cast<uint64_t>(left) : 0);
    }
}

TLoadFrame::~TLoadFrame() {
    load_->frames_.fetch_sub(1, std::memory_order_relaxed);
    // The previous context is put back on the thread before own_ is destroyed.
    scope_.reset();
}
