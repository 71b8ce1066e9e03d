/*
 * Checks XList, a first-in-first-out list, and XMap, a map whose Add keeps the first value for a
 * key, first on one thread and then with many threads at once. Take returns false and leaves its
 * output alone when the list is empty, and TakeAll drains what remains in order. The concurrent
 * tests count every element and every winning insert, so any loss or duplication under contention
 * fails them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/XList.h"
#include "common/XMap.h"

TEST(XList, FirstInFirstOut) {
    XList<std::string> list;
    std::string out = "untouched";
    EXPECT_FALSE(list.Take(&out));
    EXPECT_EQ(out, "untouched");
    list.Add("a");
    list.Add("b");
    list.Add("c");
    EXPECT_EQ(list.Size(), 3u);
    ASSERT_TRUE(list.Take(&out));
    EXPECT_EQ(out, "a");
    // TakeAll returns the remaining elements in the order they were added and leaves the list
    // empty.
    EXPECT_EQ(list.TakeAll(), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(list.Empty());
}

TEST(XMap, ExistingKeyKeepsFirstValue) {
    XMap<std::string, int> map;
    EXPECT_TRUE(map.Add("k", 1));
    EXPECT_FALSE(map.Add("k", 2));
    int v = 0;
    ASSERT_TRUE(map.Get("k", &v));
    EXPECT_EQ(v, 1);
    // Find returns a pointer to the stored value, or null when the key is missing.
    ASSERT_NE(map.Find("k"), nullptr);
    EXPECT_EQ(*map.Find("k"), 1);
    EXPECT_EQ(map.Find("missing"), nullptr);
    EXPECT_TRUE(map.Contains("k"));
    // Erase reports whether it removed anything: true once, then false when the key is gone.
    EXPECT_TRUE(map.Erase("k"));
    EXPECT_FALSE(map.Erase("k"));
    EXPECT_FALSE(map.Contains("k"));
}

// Producers and consumers at once: every element arrives exactly once.
TEST(XList, ConcurrentProducersAndConsumers) {
    // 4 producers times 5000 give the distinct values 0 to 19999, so each value's count must end
    // at exactly 1.
    constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 5000;
    XList<int> list;
    std::atomic<int> producersLeft{kProducers};
    std::vector<std::vector<int>> seen(kConsumers);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) list.Add(p * kPerProducer + i);
            --producersLeft;
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            int v;
            for (;;) {
                if (list.Take(&v)) {
                    // Each consumer writes only its own seen vector, so the vectors need no lock.
                    seen[c].push_back(v);
                } else if (producersLeft == 0 && list.Empty()) {
                    break;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<int> count(kProducers * kPerProducer, 0);
    for (const auto& s : seen) {
        for (int v : s) ++count[v];
    }
    for (size_t i = 0; i < count.size(); ++i) ASSERT_EQ(count[i], 1) << "element " << i;
}

// Threads racing to insert the same keys: exactly one insert per key wins, and its value stays.
TEST(XMap, ConcurrentInsertsOfSameKeys) {
    // 4 threads each try to add keys 0 to 1999, using their own index as the value.
    constexpr int kThreads = 4, kKeys = 2000;
    XMap<int, int> map;
    std::vector<std::vector<int>> won(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                if (map.Add(k, t)) won[t].push_back(k);
                // The empty Update and the occasional Contains only add reads and writes that run
                // alongside the racing inserts.
                map.Update(k, [](int&) {});
                if (k % 7 == t) map.Contains(k);
            }
        });
    }
    for (auto& t : threads) t.join();
    // A size of 2000 and a total of 2000 wins show that each key had exactly one successful Add.
    // Get shows that the winner's value survived the later Adds.
    ASSERT_EQ(map.Size(), static_cast<size_t>(kKeys));
    size_t wins = 0;
    for (int t = 0; t < kThreads; ++t) {
        wins += won[t].size();
        for (int k : won[t]) {
            int v = -1;
            ASSERT_TRUE(map.Get(k, &v));
            EXPECT_EQ(v, t);
        }
    }
    EXPECT_EQ(wins, static_cast<size_t>(kKeys));
}
