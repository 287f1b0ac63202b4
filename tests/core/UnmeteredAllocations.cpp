// The test build's allocator: a large block taken with operator new on a
// thread that serves a load is memory the load's meter never saw. It is
// noted on the load (TLoadContext::Unmetered), so that the hostile-file
// tests find a reader that sizes its scratch from a file without charging
// it. Sanitizer builds keep their own allocator.
#include <cstdlib>
#include <new>

#include "platform/core/LoadContext.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {
void* Take(std::size_t size) {
    if (size >= kUnmeteredReportBytes)
        if (TLoadContext* load = CurrentLoad()) load->NoteUnmetered(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Take(size); }
void* operator new[](std::size_t size) { return Take(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
