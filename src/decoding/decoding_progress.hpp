// How far the decoder process has come: one count for the whole process (a decoder process serves
// one decoding), raised by every byte of the source read (byte_source.cpp) and every frame made
// into a part (decoded_part.cpp), whichever engine reads and decodes. The decoder tells the
// editor the count while it moves (decoder_service.cpp), and the editor keeps a decoder whose
// count moves, however slowly (decoder_process.hpp).
// Thread: any thread; the count is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace wug::decoding {

namespace progress_detail {
inline std::atomic<std::uint64_t> made{0};
}  // namespace progress_detail

// Adds `units` (bytes read, frames made) to the count.
inline void count_progress(std::uint64_t units) {
  progress_detail::made.fetch_add(units, std::memory_order_relaxed);
}

// The count so far: it only rises.
inline std::uint64_t progress_made() { return progress_detail::made.load(std::memory_order_relaxed); }

}  // namespace wug::decoding
