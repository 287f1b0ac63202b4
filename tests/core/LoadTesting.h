// Helpers for tests of what a load charges: a file that cancels its load
// part way, and a load of a picture in a context of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Graphics.h"
#include "platform/core/LoadContext.h"

// A file in memory that cancels the load reading it once a read reaches a
// given byte: a hook after some work, for tests that a cancelled load
// stops at its next charge.
class TCancellingStream : public TMemoryStream {
public:
    TCancellingStream(const std::vector<uint8_t>& bytes, int64_t cancelAt, TLoadContext& load)
        : cancelAt_(cancelAt), load_(load) {
        if (!bytes.empty()) WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        SetPosition(0);
    }
    int64_t Read(void* buffer, int64_t count) override {
        if (load_.Cancelled()) ++readsAfterCancel_;
        if (Position() + count > cancelAt_) load_.Cancel();
        return TMemoryStream::Read(buffer, count);
    }
    // Reads begun once the load was cancelled.
    int ReadsAfterCancel() const { return readsAfterCancel_; }

private:
    int64_t cancelAt_;
    TLoadContext& load_;
    int readsAfterCancel_ = 0;
};

// A stream of the bytes, filled before any load: its copy of the bytes is
// no part of one.
inline void FillStream(TMemoryStream& stream, const std::vector<uint8_t>& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
}

// Loads graphic from bytes of more than the test allocator's report size
// and draws it into a bitmap, as the preview does, as one load: nothing of
// it is taken past the meter, and the bitmap has the width given.
inline void ExpectMeteredLoad(TGraphic& graphic, const std::vector<uint8_t>& bytes, int32_t width) {
    ASSERT_GT(bytes.size(), kUnmeteredReportBytes);
    TMemoryStream stream;
    FillStream(stream, bytes);
    TLoadContext load;
    TLoadScope scope(&load);
    graphic.LoadFromStream(stream);
    TBitmap shown;
    shown.Assign(&graphic);
    EXPECT_EQ(shown.Width(), width);
    EXPECT_EQ(load.Unmetered(), 0u);
}

// Loads graphic from bytes as part of a load of the given budget, set after
// an outer frame so that the reader's own frame sets none: the message of
// the picture refused, or "" when it loaded.
inline std::string LoadWithin(TGraphic& graphic, const std::vector<uint8_t>& bytes, TLoadKind kind, TLoadBudget budget,
                              TLoadContext& load) {
    TMemoryStream stream;
    FillStream(stream, bytes);
    TLoadScope scope(&load);
    const TLoadFrame outer(stream, kind);
    load.SetBudget(budget);
    try {
        graphic.LoadFromStream(stream);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "";
}
