/*
 * Drives one query object to its end on the calling thread: it is tied to a fresh run and queue,
 * started, and the queue is then worked until the done callback has filled the shared result.
 */
#include "support/onequery.h"

#include "query/engine.h"
#include "query/mainqueue.h"
#include "query/run.h"

#include <gtest/gtest.h>

#include <memory>

namespace morvane::test {

QueryEnd RunOneQuery(TSEObj* w, TransferEngine& engine, const std::filesystem::path& dataDir,
                     std::chrono::seconds limit) {
    auto queue = std::make_shared<MainQueue>();
    auto run = std::make_shared<CollectionRun>("2026-12-20_10:00:00", dataDir, false);
    // Owned jointly with the callback, so a notification that comes after the limit still writes
    // to live memory.
    auto end = std::make_shared<QueryEnd>();
    w->SetRun(run);
    w->SetEngine(&engine);
    w->SetPoster(queue);
    w->SetOnDone([end](const TSEObj& q) {
        end->Ended = true;
        end->Value = q.Value();
        end->Written = q.LineWritten();
        end->Reason = q.FailReason();
    });
    run->Add(1);
    w->PrepareShare();
    w->Start();
    const bool ended = queue->RunUntil([&] { return end->Ended; }, limit);
    EXPECT_TRUE(ended) << "the query did not end";
    return *end;
}

} // namespace morvane::test
