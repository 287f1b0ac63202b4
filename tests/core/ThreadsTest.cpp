/*
 * Exercises the threading and list primitives: index checks on TList, the recursive lock of
 * TThreadList, TThread's Synchronize, termination, self-deletion and refused starts, the two reset
 * modes of TEvent, timeGetTime, and the tracking of live canvas handles. TStepThread lets each
 * test give its thread body as a lambda and makes Synchronize public, so that the body can queue
 * steps for the main thread. Some tests set a wake hook with SetWakeMainThreadHook to count the
 * steps queued, and put the previous hook back at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/core/Graphics.h"
#include "platform/core/Threads.h"

namespace {

// A thread whose Execute runs body. It is created suspended by default, so a test can set body,
// OnTerminate or FreeOnTerminate before Resume or Start.
class TStepThread : public TThread {
public:
    explicit TStepThread(bool createSuspended = true) : TThread(createSuspended) {}
    // Set this before the thread runs. If it is empty, Execute returns at once.
    std::function<void(TStepThread&)> body;
    using TThread::Synchronize;

protected:
    void Execute() override {
        if (body) body(*this);
    }
};

}  // namespace

// Insert(0) moves a to index 1, so Remove reports 1 the first time and -1 once a is gone.
// Items(1), Delete(-1) and Insert(3) are all out of range on a list of one, and Last on a cleared
// list is too, so each raises EListError.
TEST(List, IndexChecksAndRemoval) {
    TList list;
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(list.Add(&a), 0);
    list.Add(&b);
    list.Insert(0, &c);
    EXPECT_EQ(list.IndexOf(&a), 1);
    EXPECT_EQ(list.Remove(&a), 1);
    EXPECT_EQ(list.Remove(&a), -1);
    EXPECT_EQ(list.Extract(&b), &b);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.First(), &c);
    EXPECT_THROW(list.Items(1), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_THROW(list.Insert(3, &a), EListError);
    list.Clear();
    EXPECT_THROW(list.Last(), EListError);
}

TEST(ThreadList, LockIsRecursiveAndAddIgnoresDuplicates) {
    TThreadList list;
    int a = 0;
    // LockList hands back the inner list and keeps the lock held until UnlockList. Add takes the
    // same lock again from this thread, so this test would hang if the lock were not recursive.
    TList& inner = list.LockList();
    list.Add(&a);  // the same thread takes the lock again
    list.Add(&a);
    EXPECT_EQ(inner.Count(), 1);
    list.UnlockList();
    list.Remove(&a);
    EXPECT_EQ(list.LockList().Count(), 0);
    list.UnlockList();
}

// The wake hook is expected to fire three times: once for each of the two Synchronize steps and
// once for OnTerminate, which also runs on the main thread. The exception thrown inside the second
// step reaches the thread that queued it, not the main thread.
TEST(Thread, SynchronizeRunsOnTheMainThreadAndPassesExceptionsBack) {
    ASSERT_TRUE(IsMainThread());
    int hookCalls = 0;
    auto previous = SetWakeMainThreadHook([&] { ++hookCalls; });
    TStepThread t;
    std::atomic<bool> ranOnMain{false}, caught{false};
    t.body = [&](TStepThread& self) {
        self.Synchronize([&] { ranOnMain = IsMainThread(); });
        try {
            self.Synchronize([] { throw EInvalidGraphic("in step"); });
        } catch (const EInvalidGraphic& e) {
            caught = e.Message() == "in step";
        }
    };
    bool terminatedOnMain = false;
    t.OnTerminate = [&](TObject*) { terminatedOnMain = IsMainThread(); };
    t.Resume();
    t.WaitFor();  // runs the queued steps meanwhile
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(terminatedOnMain);
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(hookCalls, 3);
    SetWakeMainThreadHook(previous);
    // With the previous hook back in place, the queue must be empty: nothing queued was left
    // unrun.
    EXPECT_FALSE(CheckSynchronize());
}

// The body spins until Terminate sets the flag and then throws. The exception ends up in
// FatalException instead of escaping the thread.
TEST(Thread, TerminateAndFatalException) {
    TStepThread t;
    t.body = [](TStepThread& self) {
        while (!self.Terminated()) Sleep(1);
        throw EAbort("done");
    };
    t.Start();
    t.Terminate();
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), EAbort);
    // A thread that is not created suspended is expected to raise EThread here.
    EXPECT_THROW(TStepThread{false}, EThread);
}

// The destructor counts instances down, so alive shows whether the thread deleted itself.
TEST(Thread, FreeOnTerminateDeletesItself) {
    static std::atomic<int> alive{0};
    struct TCounted : TStepThread {
        TCounted() { ++alive; }
        ~TCounted() override { --alive; }
    };
    auto* t = new TCounted;
    TEvent done;
    t->FreeOnTerminate = true;
    // done is signalled from inside the body, before the thread deletes itself, so the test then
    // polls alive for up to 10000 × 2 ms = 20 s.
    t->body = [&](TStepThread&) { done.SetEvent(); };
    t->Resume();
    EXPECT_EQ(done.WaitFor(5000), TEvent::wrSignaled);
    // The thread deletes itself after signalling; a loaded machine may take
    // a while to schedule it.
    for (int i = 0; i < 10000 && alive.load() != 0; ++i) Sleep(2);
    EXPECT_EQ(alive.load(), 0);
}

// A default TEvent resets itself: one SetEvent satisfies one wait, and the next wait times out.
// TEvent(true, true) starts signalled and stays signalled through waits until ResetEvent.
TEST(Event, AutoResetReleasesOneWaitAndTimesOut) {
    TEvent e;
    EXPECT_EQ(e.WaitFor(0), TEvent::wrTimeout);
    e.SetEvent();
    EXPECT_EQ(e.WaitFor(0), TEvent::wrSignaled);
    EXPECT_EQ(e.WaitFor(5), TEvent::wrTimeout);
    TEvent manual(true, true);
    EXPECT_EQ(manual.WaitFor(0), TEvent::wrSignaled);
    EXPECT_EQ(manual.WaitFor(0), TEvent::wrSignaled);
    manual.ResetEvent();
    EXPECT_EQ(manual.WaitFor(0), TEvent::wrTimeout);
}

TEST(Timing, TimeGetTimeCountsMilliseconds) {
    const auto before = std::chrono::steady_clock::now();
    const uint32_t start = timeGetTime();
    Sleep(15);
    const uint32_t elapsed = timeGetTime() - start;  // unsigned: survives the wrap
    const auto around = std::chrono::steady_clock::now() - before;
    // A busy machine may sleep far longer, but the count never runs ahead
    // of the time that passed around both readings.
    EXPECT_GE(elapsed, 14u);
    // The +1 allows for the chrono span being cut down to whole milliseconds.
    EXPECT_LE(elapsed, std::chrono::duration_cast<std::chrono::milliseconds>(around).count() + 1);
}

// A refused start raises EThread and leaves the thread suspended. WaitFor on a thread that never
// ran returns 0 without blocking, and a later Resume still runs the body.
TEST(Thread, OneThatCannotStartRaisesAndStaysSuspended) {
    TStepThread t;
    bool ran = false;
    t.body = [&](TStepThread&) { ran = true; };
    RefuseThreadStarts(true);
    EXPECT_THROW(t.Resume(), EThread);
    RefuseThreadStarts(false);
    ASSERT_TRUE(t.Suspended());
    EXPECT_EQ(t.WaitFor(), 0);  // nothing to wait for
    t.Resume();
    t.WaitFor();
    EXPECT_TRUE(ran);
}

// The first thread's step runs on the main thread and pumps CheckSynchronize until the second
// thread's step has run. That only works if steps queued behind a running step are run by that
// nested pump.
TEST(Thread, AStepThatWaitsForAnotherThreadRunsTheStepsQueuedBehindIt) {
    std::atomic<int> queued{0};
    auto previous = SetWakeMainThreadHook([&queued] { ++queued; });
    bool secondRan = false, sawSecond = false;
    TStepThread first, second;
    first.body = [&](TStepThread& self) {
        self.Synchronize([&] {
            // As a picture's destructor does when it stops a painter.
            const uint32_t start = timeGetTime();
            while (!secondRan && timeGetTime() - start < 2000) CheckSynchronize(1);
            sawSecond = secondRan;
        });
    };
    second.body = [&](TStepThread& self) { self.Synchronize([&] { secondRan = true; }); };
    first.Resume();
    while (queued.load() < 1) Sleep(1);
    second.Resume();
    while (queued.load() < 2) Sleep(1);
    CheckSynchronize();
    first.WaitFor();
    second.WaitFor();
    EXPECT_TRUE(sawSecond);
    SetWakeMainThreadHook(previous);
}

// A canvas handle stays known only while its bitmap lives: after the reset, GetObjectType and
// LiveCanvasSerial both report 0. A new canvas gets a different serial even if its handle value
// repeats.
TEST(Canvas, LiveCanvasesAreKnownByHandleAndSerial) {
    auto a = std::make_unique<TBitmap>();
    HDC dc = a->Canvas().Handle();
    const uint64_t serial = LiveCanvasSerial(dc);
    EXPECT_EQ(GetObjectType(dc), OBJ_DC);
    EXPECT_NE(serial, 0u);
    a.reset();
    EXPECT_EQ(GetObjectType(dc), 0u);
    EXPECT_EQ(LiveCanvasSerial(dc), 0u);
    TBitmap b;
    EXPECT_NE(LiveCanvasSerial(b.Canvas().Handle()), serial);  // even at the same address
}
