#include "Foundation/BlockingQueue.h"

#include <gtest/gtest.h>

#include <string>

TEST(BlockingQueue, ElementsComeOutOldestFirst)
{
    Korvane::BlockingQueue<std::string> queue;
    for (const char* s : {"one", "two", "three"})
        queue.Enqueue(s);
    for (const char* s : {"one", "two", "three"}) {
        std::string out;
        queue.Dequeue(out);
        EXPECT_EQ(out, s);
    }
    EXPECT_TRUE(queue.list.empty());
}
