/*
 * Routes message boxes and picture-load warnings through replaceable handlers, both guarded by one
 * mutex. Setters swap in a new handler and return the old one. Callers copy the handler under the
 * lock and run the copy after releasing it, so a handler may itself call a setter. A warning
 * without a handler becomes a "Warning" box, and a box without a handler prints to stderr and
 * answers IDOK.
 */
#include "platform/core/Dialogs.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex handlerMutex;
TMessageBoxHandler& Handler() {
    static TMessageBoxHandler handler;
    return handler;
}
}  // namespace

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
    std::lock_guard lock(handlerMutex);
    TMessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

int MessageBoxA(const std::string& text, const std::string& caption, unsigned flags) {
    TMessageBoxHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = Handler();
    }
    if (handler) return handler(text, caption, flags);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return IDOK;
}

namespace {
TPictureWarningHandler& WarningHandler() {
    static TPictureWarningHandler handler;
    return handler;
}
std::atomic<uint64_t> lastLoad{0};
}  // namespace

TPictureWarningHandler SetPictureWarningHandler(TPictureWarningHandler handler) {
    std::lock_guard lock(handlerMutex);
    TPictureWarningHandler previous = std::move(WarningHandler());
    WarningHandler() = std::move(handler);
    return previous;
}

// Pre-increment, so the first load is numbered 1.
uint64_t NewPictureLoad() { return ++lastLoad; }

void PictureWarning(uint64_t load, const std::string& text) {
    TPictureWarningHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = WarningHandler();
    }
    if (handler) handler(load, text);
    else MessageBoxA(text, "Warning", MB_OK | MB_ICONWARNING);
}
