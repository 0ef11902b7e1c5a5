/*
 * Checks the task registry, the progress event's JSON form and the claim registry. A task
 * registers an id, receives a cancel token tied to that entry, and hands the same token back to
 * unregister when it ends. Cancelling only sets the token and leaves the entry listed. The
 * threaded tests check that no registration is lost or granted twice, and the last one follows a
 * blocked claim through two conflicts in a fixed order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async_task/claim_registry.h"
#include "async_task/task_registry.h"

using kestrav::CancelToken;
using kestrav::ProgressEvent;
using kestrav::TaskRegistry;

TEST(TaskRegistry, CancelReachesTheRegisteredTokenAndKeepsTheEntry) {
  TaskRegistry reg;
  EXPECT_FALSE(reg.cancel("t1"));
  CancelToken tok = reg.register_task("t1");
  EXPECT_FALSE(tok.is_cancelled());
  EXPECT_TRUE(reg.cancel("t1"));
  EXPECT_TRUE(tok.is_cancelled());
  EXPECT_TRUE(reg.cancel("t1"));  // still listed until the task ends
  EXPECT_EQ(reg.list(), std::vector<std::string>{"t1"});
  reg.unregister("t1", tok);
  EXPECT_FALSE(reg.cancel("t1"));
  EXPECT_TRUE(reg.list().empty());
}

TEST(TaskRegistry, IdsAreCaseSensitive) {
  TaskRegistry reg;
  auto a = reg.register_task("Scan");
  EXPECT_FALSE(reg.cancel("scan"));
  EXPECT_FALSE(a.is_cancelled());
}

TEST(TaskRegistry, ReusedIdKeepsTheNewerTaskWhenTheOlderEnds) {
  TaskRegistry reg;
  auto older = reg.register_task("dup");
  auto newer = reg.register_task("dup");
  EXPECT_FALSE(older.is_cancelled());  // replaced, not triggered
  // The token tells the two tasks with this id apart: the older one no longer matches the stored
  // entry, so its unregister must leave the newer task listed and cancellable.
  reg.unregister("dup", older);        // the older task ends
  EXPECT_EQ(reg.list(), std::vector<std::string>{"dup"});
  EXPECT_TRUE(reg.cancel("dup"));
  EXPECT_TRUE(newer.is_cancelled());
  EXPECT_FALSE(older.is_cancelled());
  reg.unregister("dup", newer);
  EXPECT_TRUE(reg.list().empty());
}

TEST(TaskRegistry, ConcurrentRegistrationsAreAllListed) {
  TaskRegistry reg;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&reg, t] {
      // Each thread has its own range of ids, thread 2 using 200 to 299, so all 800 differ and a
      // missing one means a lost registration.
      for (int i = 0; i < 100; ++i) reg.register_task("task-" + std::to_string(t * 100 + i));
    });
  }
  for (auto& th : threads) th.join();
  auto ids = reg.list();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.size(), 800u);
  // std::unique finds only neighbouring duplicates, hence the sort above; returning end() means
  // there were none.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST(ProgressEvent, HasTheSixKeysInOrder) {
  ProgressEvent e{"enc_1", 10, 20, 1, 2, "encrypting"};
  // Comparing the dumped text rather than parsed values also pins the order of the keys.
  EXPECT_EQ(e.to_json().dump(),
            R"({"task_id":"enc_1","processed_bytes":10,"total_bytes":20,"processed_files":1,"total_files":2,"stage":"encrypting"})");
}

TEST(TaskRegistry, RegisterIfAbsentLeavesATakenIdAlone) {
  TaskRegistry reg;
  EXPECT_FALSE(reg.contains("mon"));
  auto first = reg.register_if_absent("mon");
  ASSERT_TRUE(first);
  EXPECT_TRUE(reg.contains("mon"));
  EXPECT_FALSE(reg.register_if_absent("mon"));
  // The stored token is still the first one: cancelling reaches it.
  EXPECT_TRUE(reg.cancel("mon"));
  EXPECT_TRUE(first->is_cancelled());
  EXPECT_FALSE(reg.register_if_absent("mon"));  // a cancelled task stays registered until it ends
  reg.unregister("mon", *first);
  EXPECT_FALSE(reg.contains("mon"));
  EXPECT_TRUE(reg.register_if_absent("mon"));
}

TEST(TaskRegistry, RacingRegisterIfAbsentHasOneWinner) {
  TaskRegistry reg;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (reg.register_if_absent("once-" + std::to_string(i))) winners.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads try the same 200 ids, 1600 attempts in all; exactly one per id may succeed, so
  // the other 1400 are turned down.
  EXPECT_EQ(winners.load(), 200);
}

// A waiting claim is told what it waits for, and again when that changes: here the second of its
// paths, held by another task, once the first is free.
TEST(ClaimRegistry, AWaitingClaimIsToldWhatItWaitsFor) {
  kestrav::ClaimRegistry registry;
  auto first = registry.claim({"/d/photos"}, "first");
  auto second = registry.claim({"/d/music"}, "second");
  ASSERT_TRUE(first && second);
  std::mutex mu;
  std::vector<std::string> told;
  // claim_waiting blocks until both paths are free, so it runs on a thread of its own while this
  // one releases the claims.
  auto waiting = std::async(std::launch::async, [&] {
    return registry.claim_waiting(
        {"/d/photos/a.jpg", "/d/music/b.mp3"}, "waiter",
        [&](const kestrav::ClaimConflict& c) {
          std::lock_guard l(mu);
          told.push_back(c.wanted.string() + " " + c.held.string() + " " + c.holder);
        },
        {});
  });
  auto told_now = [&] {
    std::lock_guard l(mu);
    return told;
  };
  // The first claim is released only after its conflict was reported, otherwise the waiter might
  // find the path free and never report it. The poll gives up after 500 x 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && told_now().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  first->release();
  for (int i = 0; i < 500 && told_now().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  second->release();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // Each entry reads wanted path, held path, holder. A claim on a folder blocks the files below
  // it, and the exact list of two also shows that an unchanged conflict is not reported again.
  EXPECT_EQ(told_now(), (std::vector<std::string>{"/d/photos/a.jpg /d/photos first", "/d/music/b.mp3 /d/music second"}));
}
