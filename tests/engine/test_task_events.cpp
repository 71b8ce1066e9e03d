// The listener registry every long task reports through: a removed listener is never called once
// RemoveListener has returned, removal waits for a call in flight, and a listener may remove itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/TaskEvents.h"

namespace {

using namespace std::chrono_literals;

// Counts its calls and records a call that came after it was declared gone.
class CountingListener : public kav::ITaskListener {
public:
    void OnProgress(const kav::TaskProgress&) override { Called(); }
    void OnListItem(const STRUCT_UPDATE_LISTITEM&) override { Called(); }
    void OnLog(const std::string&) override { Called(); }
    void OnFinished(const kav::TaskFinished&) override { Called(); }

    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
    std::atomic<int> slowMs{0};

private:
    void Called() {
        if (gone) ++lateCalls;
        ++calls;
        if (int ms = slowMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (gone) ++lateCalls;  // still inside when the removal returned
    }
};

void EmitAll(const kav::TaskEventHub& hub, int i) {
    switch (i % 4) {
        case 0:
            hub.Progress({static_cast<size_t>(i), 100, 0, "p", ""});
            break;
        case 1: {
            STRUCT_UPDATE_LISTITEM item;
            item.wordId = std::to_string(i);
            hub.ListItem(item);
            break;
        }
        case 2:
            hub.Log("line");
            break;
        default:
            hub.Finished({kav::TaskEnd::Done, 0, "m"});
            break;
    }
}

TEST(TaskEvents, RemovedListenerIsNeverCalledAfterwards) {
    kav::TaskEventHub hub;
    CountingListener removed, kept;
    removed.slowMs = 1;  // widens the window in which a call is in flight during the removal
    const kav::ListenerToken token = hub.AddListener(&removed);
    hub.AddListener(&kept);
    std::atomic<bool> stop{false};
    std::vector<std::thread> emitters;
    for (int t = 0; t < 4; ++t)
        emitters.emplace_back([&, t] {
            for (int i = t; !stop; ++i) EmitAll(hub, i);
        });
    while (removed.calls < 50) std::this_thread::sleep_for(1ms);
    hub.RemoveListener(token);
    removed.gone = true;
    const int keptBefore = kept.calls.load();
    while (kept.calls < keptBefore + 200) std::this_thread::sleep_for(1ms);
    stop = true;
    for (auto& t : emitters) t.join();
    EXPECT_EQ(removed.lateCalls.load(), 0);
    EXPECT_GT(kept.calls.load(), keptBefore);
    hub.RemoveListener(token);  // a second removal is ignored
}

TEST(TaskEvents, RemovalWaitsForTheCallInFlight) {
    kav::TaskEventHub hub;
    CountingListener slow;
    slow.slowMs = 300;
    const kav::ListenerToken token = hub.AddListener(&slow);
    std::thread emitter([&] { hub.Log("x"); });
    while (slow.calls == 0) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    hub.RemoveListener(token);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    emitter.join();
    EXPECT_FALSE(hub.HasListeners());
}

// A listener that removes itself (a window closing from its own event) must not wait for itself;
// one that removes another listener in flight on another thread waits for that call only.
TEST(TaskEvents, ListenerMayRemoveItselfFromItsCall) {
    kav::TaskEventHub hub;
    struct SelfRemoving : kav::ITaskListener {
        kav::TaskEventHub* hub = nullptr;
        kav::ListenerToken token = 0;
        std::atomic<int> calls{0};
        void OnLog(const std::string&) override {
            ++calls;
            hub->RemoveListener(token);
        }
    } self;
    self.hub = &hub;
    self.token = hub.AddListener(&self);
    auto done = std::async(std::launch::async, [&] {
        hub.Log("a");
        hub.Log("b");
    });
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "self-removal deadlocked";
    EXPECT_EQ(self.calls.load(), 1);
}

TEST(TaskEvents, ScopedListenerCoversItsScopeOnly) {
    kav::TaskEventHub hub;
    CountingListener l;
    {
        kav::ScopedListener scoped(hub, l);
        hub.Log("in");
        hub.Progress({1, 2, 0, "t", ""});
    }
    hub.Log("out");
    EXPECT_EQ(l.calls.load(), 2);
    EXPECT_FALSE(hub.HasListeners());
}

// A throwing listener does not keep the others from their call.
TEST(TaskEvents, ThrowingListenerDoesNotStopTheOthers) {
    kav::TaskEventHub hub;
    struct Throwing : kav::ITaskListener {
        void OnLog(const std::string&) override { throw std::runtime_error("window gone"); }
    } bad;
    CountingListener good;
    hub.AddListener(&bad);
    hub.AddListener(&good);
    hub.Log("x");
    EXPECT_EQ(good.calls.load(), 1);
}

}  // namespace
