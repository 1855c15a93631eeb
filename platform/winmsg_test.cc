#include "platform/winmsg.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A window procedure that logs what it is handed and answers wparam + 1.
struct Log {
  std::vector<WinMsgPosted> seen;
  int depth = 0;      // nesting of calls at the moment
  int max_depth = 0;  // deepest nesting seen
  HostWindow forward_to = 0;  // when set, wparam 1 is re-sent there as 2
};

intptr_t Record(void* context, HostWindow window, uint32_t message,
                uintptr_t wparam, intptr_t lparam) {
  Log* log = static_cast<Log*>(context);
  log->seen.push_back(WinMsgPosted{window, message, wparam, lparam});
  ++log->depth;
  if (log->depth > log->max_depth) log->max_depth = log->depth;
  if (log->forward_to != 0 && wparam == 1) {
    WinMsgSendMessage(log->forward_to, message, 2, lparam);
  }
  --log->depth;
  return static_cast<intptr_t>(wparam) + 1;
}

TEST(WinMsgTest, SendRunsTheProcedureAtOnceAndReturnsItsResult) {
  Log log;
  HostWindow w = WinMsgCreateWindow(&Record, &log);
  ASSERT_NE(w, 0);
  EXPECT_EQ(WinMsgSendMessage(w, WINMSG_COMMAND, 10001, -5), 10002);
  ASSERT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(log.seen[0].window, w);
  EXPECT_EQ(log.seen[0].message, WINMSG_COMMAND);
  EXPECT_EQ(log.seen[0].wparam, 10001u);
  EXPECT_EQ(log.seen[0].lparam, -5);
  EXPECT_EQ(WinMsgDestroyWindow(w), 1);
}

TEST(WinMsgTest, ProcedureMaySendWhileItRuns) {
  Log log;
  HostWindow w = WinMsgCreateWindow(&Record, &log);
  log.forward_to = w;  // sends to itself from inside the call
  EXPECT_EQ(WinMsgSendMessage(w, WINMSG_COMMAND, 1, 0), 2);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[1].wparam, 2u);
  EXPECT_EQ(log.max_depth, 2);
  WinMsgDestroyWindow(w);
}

TEST(WinMsgTest, PostedMessagesWaitUntilTakenInOrder) {
  Log a_log, b_log;
  HostWindow a = WinMsgCreateWindow(&Record, &a_log);
  HostWindow b = WinMsgCreateWindow(&Record, &b_log);
  EXPECT_EQ(WinMsgPostMessage(a, WINMSG_COMMAND, 1, 10), 1);
  EXPECT_EQ(WinMsgPostMessage(b, WINMSG_COMMAND, 2, 20), 1);
  EXPECT_EQ(WinMsgPostMessage(a, WINMSG_COMMAND, 3, -1), 1);
  EXPECT_TRUE(a_log.seen.empty());

  WinMsgPosted m;
  ASSERT_EQ(WinMsgTakePosted(a, &m), 1);
  EXPECT_EQ(m.window, a);
  EXPECT_EQ(m.wparam, 1u);
  EXPECT_EQ(m.lparam, 10);
  ASSERT_EQ(WinMsgTakePosted(a, &m), 1);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_EQ(m.lparam, -1);
  EXPECT_EQ(WinMsgTakePosted(a, &m), 0);
  // Taking is not handling: the procedure sees it only when dispatched.
  EXPECT_TRUE(a_log.seen.empty());
  EXPECT_EQ(WinMsgDispatch(&m), 4);
  ASSERT_EQ(a_log.seen.size(), 1u);

  // Window 0 takes for any window.
  ASSERT_EQ(WinMsgTakePosted(0, &m), 1);
  EXPECT_EQ(m.window, b);
  EXPECT_EQ(WinMsgTakePosted(0, &m), 0);
  EXPECT_EQ(WinMsgTakePosted(0, nullptr), 0);
  WinMsgDestroyWindow(a);
  WinMsgDestroyWindow(b);
}

TEST(WinMsgTest, DestroyDropsQueuedMessagesAndTheHandle) {
  Log log;
  HostWindow w = WinMsgCreateWindow(&Record, &log);
  WinMsgPostMessage(w, WINMSG_COMMAND, 1, 0);
  EXPECT_EQ(WinMsgIsWindow(w), 1);
  EXPECT_EQ(WinMsgDestroyWindow(w), 1);
  EXPECT_EQ(WinMsgIsWindow(w), 0);
  WinMsgPosted m;
  EXPECT_EQ(WinMsgTakePosted(w, &m), 0);
  EXPECT_EQ(WinMsgTakePosted(0, &m), 0);

  EXPECT_EQ(WinMsgSendMessage(w, WINMSG_COMMAND, 1, 0), 0);
  EXPECT_EQ(WinMsgPostMessage(w, WINMSG_COMMAND, 1, 0), 0);
  EXPECT_EQ(WinMsgDestroyWindow(w), 0);
  EXPECT_TRUE(log.seen.empty());

  // A stale handle does not at once name the next window made.
  Log other;
  HostWindow next = WinMsgCreateWindow(&Record, &other);
  EXPECT_NE(next, w);
  WinMsgDestroyWindow(next);
}

TEST(WinMsgTest, DispatchOfAMessageWhoseWindowWentReturnsZero) {
  Log log;
  HostWindow w = WinMsgCreateWindow(&Record, &log);
  WinMsgPostMessage(w, WINMSG_COMMAND, 7, 0);
  WinMsgPosted m;
  ASSERT_EQ(WinMsgTakePosted(w, &m), 1);
  WinMsgDestroyWindow(w);
  EXPECT_EQ(WinMsgDispatch(&m), 0);
  EXPECT_EQ(WinMsgDispatch(nullptr), 0);
  EXPECT_TRUE(log.seen.empty());
}

TEST(WinMsgTest, HandleZeroIsNeverAWindow) {
  EXPECT_EQ(WinMsgCreateWindow(nullptr, nullptr), 0);
  EXPECT_EQ(WinMsgIsWindow(0), 0);
  EXPECT_EQ(WinMsgSendMessage(0, WINMSG_COMMAND, 1, 0), 0);
  EXPECT_EQ(WinMsgPostMessage(0, WINMSG_COMMAND, 1, 0), 0);
  EXPECT_EQ(WinMsgDestroyWindow(0), 0);
}

TEST(WinMsgTest, PostingFromSeveralThreadsLosesNothing) {
  Log log;
  HostWindow w = WinMsgCreateWindow(&Record, &log);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) {
        WinMsgPostMessage(w, WINMSG_COMMAND, 1, i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int taken = 0;
  WinMsgPosted m;
  while (WinMsgTakePosted(w, &m)) ++taken;
  EXPECT_EQ(taken, kThreads * kEach);
  WinMsgDestroyWindow(w);
}

}  // namespace
