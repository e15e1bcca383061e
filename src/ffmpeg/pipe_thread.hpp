// A thread that hands back exactly one result, or none when it ended without delivering one.
// A PipeThread that is destroyed without join() is detached; its result is dropped.
// Thread: the thread that created it joins or drops it.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace wug::ffmpeg {

template <typename T>
class PipeThread {
 public:
  // Starts `work` (a callable returning T) on a new thread. Throws std::system_error when the
  // thread cannot be created.
  template <typename Work>
  explicit PipeThread(Work work) : slot_(std::make_shared<std::optional<T>>()) {
    thread_ = std::thread([slot = slot_, work = std::move(work)]() mutable {
      try {
        *slot = work();
      } catch (...) {
        // Leaves the slot empty: the run counts this thread as failed.
      }
    });
  }
  ~PipeThread() {
    if (thread_.joinable()) thread_.detach();
  }
  PipeThread(const PipeThread&) = delete;
  PipeThread& operator=(const PipeThread&) = delete;

  std::optional<T> join() {
    thread_.join();
    return std::move(*slot_);
  }

 private:
  std::shared_ptr<std::optional<T>> slot_;  // shared with the thread, so detaching is safe
  std::thread thread_;
};

}  // namespace wug::ffmpeg
