#include "Foundation/ActiveObj.h"
#include "Foundation/BlockingQueue.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::waitUntil;

TEST(BlockingQueueThreads, ConsumersWaitAndEachElementGoesToOne)
{
    Korvane::BlockingQueue<int> queue;
    std::mutex m;
    std::vector<int> taken;
    std::atomic<int> waiting{0};
    auto consume = [&] {
        ++waiting;
        int v = 0;
        queue.Dequeue(v);
        std::lock_guard<std::mutex> g(m);
        taken.push_back(v);
    };
    std::thread first(consume), second(consume);
    ASSERT_TRUE(waitUntil([&] { return waiting.load() == 2; }));
    queue.Enqueue(7);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return taken.size() == 1;
    }));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(taken, std::vector<int>{7});
    }
    queue.Enqueue(8);
    first.join();
    second.join();
    EXPECT_EQ(taken, (std::vector<int>{7, 8}));
    EXPECT_TRUE(queue.list.empty());
}

TEST(BlockingQueueThreads, EachProducersOrderIsKept)
{
    Korvane::BlockingQueue<std::pair<int, int>> queue;
    constexpr int producers = 3, each = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i)
                queue.Enqueue({p, i});
        });
    std::vector<int> next(producers, 0);
    for (int n = 0; n < producers * each; ++n) {
        std::pair<int, int> e;
        queue.Dequeue(e);
        EXPECT_EQ(e.second, next[e.first]++);
    }
    for (auto& t : threads)
        t.join();
}

TEST(ActiveObjThreads, DestructorRunsThePostedJobsInOrderOnTheWorker)
{
    std::vector<int> ran;
    std::vector<std::thread::id> on;
    {
        ActiveObj active;
        for (int i = 1; i <= 3; ++i)
            active.Post([&, i] {
                ran.push_back(i);
                on.push_back(std::this_thread::get_id());
            });
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(on.size(), 3u);
    EXPECT_NE(on[0], std::this_thread::get_id());
    EXPECT_EQ(on[0], on[2]);

    // An idle one ends as soon as its last job has run.
    auto idle = std::make_unique<ActiveObj>();
    idle.reset();
}

TEST(ActiveObjThreads, JobsFromSeveralThreadsRunOneAtATime)
{
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    constexpr int producers = 3, each = 200;
    {
        ActiveObj active;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < each; ++i)
                    active.Post([&] {
                        if (inside.fetch_add(1) != 0)
                            ++overlaps;
                        ++done;
                        inside.fetch_sub(1);
                    });
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(done.load(), producers * each);
    EXPECT_EQ(overlaps.load(), 0);
}
