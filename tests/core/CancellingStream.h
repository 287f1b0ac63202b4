// A file in memory that cancels the load reading it once a read reaches a
// given byte: a hook after some work, for tests that a cancelled load
// stops at its next charge.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/LoadContext.h"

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
