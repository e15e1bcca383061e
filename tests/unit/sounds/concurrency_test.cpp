// Several threads at once: pushes and drains of the open queue, registrations in the allow-list,
// and saves to one target.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sounds/open_requests.hpp"
#include "sounds/sound_files.hpp"
#include "sounds/temporary_file_save.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

// Four producers each push 200 batches of three paths while the main thread drains. The test
// checks that each drain holds whole batches, each batch arrives exactly once, and each producer's
// batches come out in the order they were pushed.
TEST(Concurrency, ADrainTakesAllOrNoneOfEachPush) {
  constexpr int producers = 4, batches = 200, batch_size = 3;
  OpenRequests queue;
  std::atomic<int> running = producers;
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t) {
    threads.emplace_back([&, t] {
      for (int b = 0; b < batches; ++b) {
        std::vector<std::string> paths;
        for (int k = 0; k < batch_size; ++k) {
          paths.push_back(std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(k) + ".wav");
        }
        queue.push(paths, "/q");
      }
      --running;
    });
  }
  std::vector<std::vector<OpenedSound>> drains;
  while (running > 0) drains.push_back(queue.drain());
  for (auto& thread : threads) thread.join();
  drains.push_back(queue.drain());

  std::map<std::string, int> seen;  // batch -> times seen
  std::map<int, int> last_batch;    // producer -> last batch number drained
  for (const auto& drain : drains) {
    ASSERT_EQ(drain.size() % batch_size, 0u);
    // Stepping by three assumes no batch is split or mixed with another inside a drain.
    for (std::size_t i = 0; i < drain.size(); i += batch_size) {
      int producer = -1, number = -1;
      ASSERT_EQ(std::sscanf(drain[i].name.c_str(), "%d-%d-0.wav", &producer, &number), 2) << drain[i].name;
      const std::string batch = std::to_string(producer) + "-" + std::to_string(number);
      ASSERT_EQ(drain[i].name, batch + "-0.wav");
      for (int k = 1; k < batch_size; ++k) {
        EXPECT_EQ(drain[i + static_cast<std::size_t>(k)].name, batch + "-" + std::to_string(k) + ".wav");
      }
      ++seen[batch];
      if (last_batch.contains(producer)) {
        // Batch numbers that follow on from each other show that no batch of a producer was lost
        // or reordered.
        EXPECT_EQ(number, last_batch[producer] + 1);
      }
      last_batch[producer] = number;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(producers * batches));
  for (const auto& [batch, times] : seen) EXPECT_EQ(times, 1) << batch;
}

// Threads 0 and 2 register the same 250 names ending in -0, and threads 1 and 3 those ending in
// -1. Each name is registered twice per thread, so every path is added four times in total, and
// all 500 must remain.
TEST(Concurrency, RegistrationsFromManyThreadsAreAllKept) {
  SoundFiles files;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(allow_path(files, "/f/" + std::to_string(i % 250) + "-" + std::to_string(t % 2)).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 250; ++i) {
    EXPECT_TRUE(files.contains("/f/" + std::to_string(i) + "-0").value());
    EXPECT_TRUE(files.contains("/f/" + std::to_string(i) + "-1").value());
  }
}

// Two writers keep replacing the target with 3 MiB of 'a' or 2 MiB + 1 of 'b'. The reader must
// only ever see one whole version, and no temporary files may be left afterwards.
TEST(Concurrency, TwoSavesToOneTargetNeverShowAHalfWrittenFile) {
  testing::TemporaryFolder folder;
  const std::string target = folder / "take.wav";
  const std::string first(3 << 20, 'a'), second((2 << 20) + 1, 'b');
  // Saving once first means the reader finds a complete file from its first read.
  ASSERT_TRUE(save_through_temporary_file(target, first, SaveMode::replace).ok());
  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  for (const std::string* bytes : {&first, &second}) {
    writers.emplace_back([&, bytes] {
      for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(save_through_temporary_file(target, *bytes, SaveMode::replace).ok());
    });
  }
  std::thread reader([&] {
    while (!stop) {
      const std::string now = testing::read_file(target);
      ASSERT_TRUE(now == first || now == second) << now.size() << " bytes";
    }
  });
  for (auto& writer : writers) writer.join();
  // stop is set only after both writers are done, so the reader covers every save.
  stop = true;
  reader.join();
  EXPECT_EQ(testing::temporary_files_in(folder.path()), 0);
}

}  // namespace
}  // namespace wug::sounds
