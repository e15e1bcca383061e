/*
 * Queues jobs under one mutex and starts a thread only when queued jobs outnumber idle threads, up
 * to max_threads_. Destruction lets the threads drain the queue and then joins them.
 */
#include "shell/blocking_pool.hpp"

namespace wug::shell {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BlockingPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping and nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked while the job runs, so submitters and other workers are not held up by it.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace wug::shell
