/*
 * Tests channels and the named threads that use them. Channel state is checked through try_recv,
 * which tells an empty queue from a disconnected one. The thread tests send what they observe back
 * over a channel, and the last swaps the thread starter for one that fails.
 */
#include "vexmora_core/channel.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace vexmora_core::channel;
using namespace std::chrono_literals;

namespace {
// Polls until the condition holds or a generous deadline passes.
template <class Pred>
bool eventually(Pred pred) {
  // 2000 sleeps of at least 1 ms allow two seconds or more, yet a condition that already holds
  // returns at once.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, as the condition may have come true during the final sleep.
  return pred();
}
}  // namespace

TEST(Channel, DisconnectsWhenEitherSideIsGone) {
  auto [tx, rx] = make_channel<int>();
  std::optional<int> got;
  EXPECT_EQ(rx.try_recv(got), RecvStatus::Empty);
  EXPECT_TRUE(tx.send(1));
  Sender<int> copy = tx;
  // Drops only the first sender; the channel must stay open while the copy lives, so the later
  // try_recv says Empty and not Disconnected.
  tx.reset();
  EXPECT_EQ(rx.try_recv(got), RecvStatus::Message);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(rx.try_recv(got), RecvStatus::Empty);  // a copy still exists
  EXPECT_TRUE(copy.send(2));
  copy.reset();
  EXPECT_EQ(rx.try_recv(got), RecvStatus::Message);  // queued messages outlive the senders
  EXPECT_EQ(rx.try_recv(got), RecvStatus::Disconnected);

  auto [tx2, rx2] = make_channel<int>();
  rx2.reset();
  // With the receiver gone, send reports failure instead of queueing a message that nobody can
  // read.
  EXPECT_FALSE(tx2.send(3));
}

TEST(NamedThread, CarriesItsNameAndStackSize) {
  constexpr std::size_t kStack = 2 * 1024 * 1024;
  // One name is longer than the system's limit and one fits, so both the cut and the uncut case
  // are covered.
  for (std::string_view name : {std::string_view("vexmora-capture-encode"), std::string_view("planet-gen")}) {
    auto [tx, rx] = make_channel<std::pair<std::string, std::size_t>>();
    ASSERT_TRUE(start_named_thread(name, kStack, [out = std::move(tx)]() mutable {
      pthread_attr_t attr;
      // Stays 0 if the query fails, which then shows up as a mismatch with kStack.
      std::size_t stack = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      // Linux keeps 15 characters and a terminating null, so "vexmora-capture-encode" reads back
      // as "vexmora-capture", while current_thread_name gives the full name.
      char os_name[16] = {};
      pthread_getname_np(pthread_self(), os_name, sizeof os_name);
      out.send({current_thread_name() + "|" + os_name, stack});
    }));
    auto got = rx.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, std::string(name) + "|" + std::string(name.substr(0, 15)));
    EXPECT_EQ(got->second, kStack);
  }
  // The names belong to the started threads; the test's own thread stays unnamed.
  EXPECT_EQ(current_thread_name(), "");
}

TEST(NamedThread, ServesJobsUntilItsChannelCloses) {
  auto [jobs_tx, jobs_rx] = make_channel<int>();
  auto [results_tx, results_rx] = make_channel<int>();
  std::atomic<bool> ended{false};
  // A thread body is copyable; the move-only receiving end rides in a shared pointer.
  auto jobs = std::make_shared<Receiver<int>>(std::move(jobs_rx));
  ASSERT_TRUE(start_named_thread("terrain-remesh", 1 << 20,
                                 [jobs, results = std::move(results_tx), &ended]() mutable {
                                   // Ends once recv yields nothing, which happens when the senders
                                   // are gone and the queue is drained.
                                   while (auto job = jobs->recv())
                                     if (!results.send(*job * 10)) break;
                                   ended = true;
                                 }));
  // Gives up the test's share of the receiver, so that it does not keep the receiver alive beyond
  // the thread body.
  jobs.reset();
  jobs_tx.send(1);
  jobs_tx.send(2);
  std::vector<int> got;
  while (got.size() < 2)
    if (auto r = results_rx.recv()) got.push_back(*r);
  EXPECT_EQ(got, (std::vector<int>{10, 20}));
  jobs_tx.reset();
  // The thread is not joined here and writes ended by reference, so the test waits for that write
  // before the variable goes out of scope.
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

TEST(NamedThread, RefusedThreadReportsTheSystemErrorAndDropsTheBody) {
  // Keeps the starter that was in place, so it can be put back.
  auto real =
      set_thread_starter([](std::string_view, std::size_t, std::function<void()>) -> vexmora_core::Status {
        return vexmora_core::fail("Resource temporarily unavailable (os error 11)");
      });
  auto [tx, rx] = make_channel<int>();
  auto started =
      start_named_thread("vexmora-jwks", 1 << 20, [out = std::move(tx)]() mutable { out.send(1); });
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // refusing starter to later tests.
  set_thread_starter(std::move(real));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Resource temporarily unavailable (os error 11)");
  std::optional<int> got;
  EXPECT_EQ(rx.try_recv(got), RecvStatus::Disconnected);  // the body and its sender are gone
}
