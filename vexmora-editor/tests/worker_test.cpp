/*
 * Checks how background work is started, handed its channels and polled for results. A request
 * pairs a receiver with a key; the worker owns the matching sender, and retain_pending moves
 * finished requests out of the pending list while leaving the others in order. A sender that goes
 * away without a message counts as a stopped worker, whether the thread never started or ended
 * silently. Some tests replace the process-wide thread starter or log sink, and put the old one
 * back before they assert on what was gathered.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/worker.hpp"
#include "vexmora_core/log.hpp"

using namespace vexmora_editor::app;
using namespace std::chrono_literals;

namespace {
// Polls until the list settles or a generous deadline passes.
template <class Pred>
bool eventually(Pred pred) {
  // The sleeps add up to at least two seconds. The predicate may do real work, such as draining a
  // channel, since polling ends at the first true result.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, for work that finished during the final sleep.
  return pred();
}
}  // namespace

TEST(Worker, ThreadsCarryTheirNamesAndA2MiBStack) {
  for (std::string_view name : {kCaptureEncodeThread, kTerrainRemeshThread, kJwksThread}) {
    auto [tx, rx] = make_channel<std::pair<std::string, std::size_t>>();
    spawn_worker(name, 0, std::move(tx), [](int, Sender<std::pair<std::string, std::size_t>> out) {
      pthread_attr_t attr;
      std::size_t stack = 0;
      // On success this fills attr with resources that must be destroyed again; on failure stack
      // stays 0 and the size check below fails.
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      // Linux limits a thread name to 15 characters and a terminator. The full name therefore
      // comes from current_thread_name(), while the system's copy is cut: "vexmora-capture-encode"
      // becomes "vexmora-capture".
      char os_name[16] = {};
      pthread_getname_np(pthread_self(), os_name, sizeof os_name);
      out.send({current_thread_name() + "|" + os_name, stack});
    });
    std::optional<std::pair<std::string, std::size_t>> got;
    ASSERT_TRUE(eventually([&] { return rx.try_recv(got) == RecvStatus::Message; }));
    EXPECT_EQ(got->first, std::string(name) + "|" + std::string(name.substr(0, 15)));
    // The C library hands a new thread a cached stack of an exited one when
    // that is at most four times the size asked for, so a real thread may
    // report more than it asked; what each worker asks for is checked below.
    EXPECT_GE(got->second, kWorkerStackBytes);
    EXPECT_LE(got->second, 4 * kWorkerStackBytes);
  }
  std::vector<std::pair<std::string, std::size_t>> asked;
  // This starter notes the size asked for and runs the body on the calling thread, so the list is
  // complete once the loop ends and needs no locking.
  auto real = set_thread_starter([&](std::string_view name, std::size_t stack, std::function<void()> body) {
    asked.emplace_back(std::string(name), stack);
    body();
    return vexmora_core::Status{};
  });
  for (std::string_view name : {kCaptureEncodeThread, kTerrainRemeshThread, kJwksThread}) {
    auto [tx, rx] = make_channel<int>();
    spawn_worker(name, 0, std::move(tx), [](int, Sender<int>) {});
  }
  // Restored before the assertion, which could leave the test early; the replacement refers to the
  // local list and must not outlive it.
  set_thread_starter(std::move(real));
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& [name, stack] : asked) EXPECT_EQ(stack, kWorkerStackBytes) << name;
}

TEST(Worker, RefusedThreadWarnsAndTheRequestGetsItsStopText) {
  std::vector<std::string> warnings;
  auto previous = vexmora_core::log::set_sink(vexmora_core::log::make_sink([&](const vexmora_core::log::Message& m) {
    warnings.push_back(m.target + " " + m.text);
  }));
  // Refuses every thread, as a system out of resources would.
  auto real = set_thread_starter([](std::string_view, std::size_t, std::function<void()>) -> vexmora_core::Status {
    return vexmora_core::fail("Resource temporarily unavailable (os error 11)");
  });

  std::vector<PendingEncode> encodes;
  auto [etx, erx] = make_channel<EncodeResult>();
  // The caller gets no error here. The sender was moved into the call and dies with the refused
  // body, which closes the channel; the request is then queued as usual and learns of it when
  // polled.
  spawn_worker(kCaptureEncodeThread, 0, std::move(etx), [](int, Sender<EncodeResult>) {});
  encodes.push_back(PendingEncode{std::move(erx), 42});

  std::vector<PendingDecode> decodes;
  auto [dtx, drx] = make_channel<DecodeResult>();
  spawn_worker(kTextureDecodeThread, 0, std::move(dtx), [](int, Sender<DecodeResult>) {});
  decodes.push_back(PendingDecode{std::move(drx), DecodeKey{"img:sky", 7}});

  set_thread_starter(std::move(real));
  vexmora_core::log::set_sink(std::move(previous));

  // One warning for each refused worker, the encode one first.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "vexmora_editor::worker could not start the vexmora-capture-encode worker: Resource temporarily "
            "unavailable (os error 11)");

  std::vector<EncodeDone> encoded;
  retain_pending(encodes, encoded, encode_worker_request);
  ASSERT_EQ(encoded.size(), 1u);
  EXPECT_TRUE(encodes.empty());
  // The key given with the request comes back with the failure, so the caller can tell which
  // capture to answer.
  EXPECT_EQ(encoded[0].capture_id, 42u);
  EXPECT_EQ(encoded[0].result.error().message, "the encode worker stopped");

  std::vector<DecodeDone> decoded;
  retain_pending(decodes, decoded, decode_worker_request);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].name, "img:sky");
  EXPECT_EQ(decoded[0].id, 7u);
  EXPECT_EQ(decoded[0].result.error().message, "the decode worker stopped");
}

TEST(Worker, PollKeepsOrderOfRequestsStillRunning) {
  std::atomic<bool> release{false};
  std::vector<PendingEncode> pending;
  for (std::uint64_t id : {1, 2, 3}) {
    auto [tx, rx] = make_channel<EncodeResult>();
    // Jobs 1 and 3 wait for the flag while job 2 answers at once, so the middle request finishes
    // first.
    spawn_worker(kCaptureEncodeThread, id, std::move(tx), [&release](std::uint64_t job, Sender<EncodeResult> out) {
      if (job != 2)
        while (!release) std::this_thread::sleep_for(1ms);
      out.send(std::vector<std::uint8_t>{static_cast<std::uint8_t>(job)});
    });
    pending.push_back(PendingEncode{std::move(rx), id});
  }
  std::vector<EncodeDone> done;
  ASSERT_TRUE(eventually([&] {
    retain_pending(pending, done, encode_worker_request);
    return !done.empty();
  }));
  // Taking out request 2 must close the gap without reordering: 1 and 3 remain, in that order.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].key, 1u);
  EXPECT_EQ(pending[1].key, 3u);
  EXPECT_EQ(done[0].capture_id, 2u);
  EXPECT_EQ(done[0].result.value(), std::vector<std::uint8_t>{2});

  release = true;
  done.clear();
  ASSERT_TRUE(eventually([&] {
    retain_pending(pending, done, encode_worker_request);
    return pending.empty();
  }));
  // The two jobs may finish in different polls, so done has to gather results across calls.
  EXPECT_EQ(done.size(), 2u);
}

TEST(Worker, WorkerThatEndsWithoutAResultCountsAsStopped) {
  auto [tx, rx] = make_channel<DecodeResult>();
  // The sender is destroyed when the body returns, and that closed channel is what tells an ended
  // worker from one still running.
  spawn_worker(kTextureDecodeThread, 0, std::move(tx), [](int, Sender<DecodeResult>) { /* sends nothing */ });
  std::vector<PendingDecode> pending;
  pending.push_back(PendingDecode{std::move(rx), DecodeKey{"n", 1}});
  std::vector<DecodeDone> done;
  ASSERT_TRUE(eventually([&] {
    retain_pending(pending, done, decode_worker_request);
    return pending.empty();
  }));
  EXPECT_EQ(done.at(0).result.error().message, "the decode worker stopped");
}

TEST(Worker, LongLivedWorkerServesJobsUntilItsChannelCloses) {
  auto [jobs_tx, jobs_rx] = make_channel<int>();
  auto [results_tx, results_rx] = make_channel<int>();
  std::atomic<bool> ended{false};
  // The job handed over is itself a receiver, so one thread can serve many requests.
  spawn_worker(kTerrainRemeshThread, std::move(jobs_rx), std::move(results_tx),
               [&ended](Receiver<int> jobs, Sender<int> results) {
                 // recv blocks until a job arrives and comes back empty once the sending side is
                 // gone. A failed send ends the loop as well, as nobody is left to read the
                 // results.
                 while (auto job = jobs.recv())
                   if (!results.send(*job * 10)) break;
                 ended = true;
               });
  jobs_tx.send(1);
  jobs_tx.send(2);
  std::vector<int> got;
  ASSERT_TRUE(eventually([&] {
    std::optional<int> r;
    while (results_rx.try_recv(r) == RecvStatus::Message) got.push_back(*r);
    return got.size() == 2;
  }));
  EXPECT_EQ(got, (std::vector<int>{10, 20}));
  // Dropping the sender is the stop signal: it wakes the blocked recv, and the worker leaves its
  // loop.
  jobs_tx.reset();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

TEST(Worker, TerrainLoadPollSortsResultsFromFailures) {
  using Load = PendingTerrainLoad<std::string>;
  // No threads are involved: the test holds the senders and puts each of the four channels into a
  // different state, which makes a single poll enough.
  std::vector<Load> pending;
  std::vector<Sender<std::optional<std::string>>> senders;
  for (std::uint32_t i = 0; i < 4; ++i) {
    auto [tx, rx] = make_channel<std::optional<std::string>>();
    pending.push_back(Load{std::move(rx), "terrain" + std::to_string(i) + ".cfield", vexmora_core::ecs::Entity{i, 1},
                           std::chrono::steady_clock::now()});
    // Keeping the senders alive matters: a dropped one would turn its request into a stopped
    // worker, and entry 3 must stay open.
    senders.push_back(std::move(tx));
  }
  senders[0].send(std::string("field 0"));
  senders[1].send(std::nullopt);  // no source yielded a field
  senders[2].reset();             // the worker stopped without a word
  std::vector<TerrainLoadDone<std::string>> done;
  std::vector<TerrainLoadFailure> failed;
  retain_pending(pending, done, failed, worker_request<std::string>);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].loaded, "field 0");
  EXPECT_EQ(done[0].entity.index, 0u);
  // Measured from the start time stored in the request, on a clock that never runs backwards.
  EXPECT_GE(done[0].seconds, 0.0);
  // An empty answer and a closed channel both count as failures, listed in request order: entity
  // 1, then terrain2.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].entity.index, 1u);
  EXPECT_EQ(failed[1].path, "terrain2.cfield");
  ASSERT_EQ(pending.size(), 1u);  // still loading
  EXPECT_EQ(pending[0].entity.index, 3u);
}
