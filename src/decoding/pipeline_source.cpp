// The pipeline's byte source (an appsrc): the file's bytes on request at any offset, as the
// demuxers seek, with the patched bytes in place of the file's (see Pipeline::mp4). A read that
// fails fails the decoding with the system's reason, never as a shorter sound.
// Thread: GStreamer's source thread, one call at a time; it holds the pipeline's lock only to
// mark the read (DecodingLane::read_watched) and to fail the lane when the read fails.
#include <gst/app/gstappsrc.h>

#include <algorithm>

#include "decoding/pipeline.hpp"

namespace wug::decoding {

void SoundDecoding::Pipeline::need_data(GstAppSrc* src, guint length, gpointer self) {
  auto* pipeline = static_cast<Pipeline*>(self);
  const std::uint64_t size = pipeline->source->size();
  if (pipeline->read_offset >= size) {
    gst_app_src_end_of_stream(src);
    return;
  }
  // Exactly what was asked for: a demuxer that pulls one small frame at a time (MP4) would
  // otherwise have the file read many times over.
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>(length > 0 ? length : source_block, size - pipeline->read_offset));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, count, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto got = pipeline->read_watched(*pipeline->source, pipeline->read_offset,
                                    {reinterpret_cast<char*>(map.data), count});
  if (!got) {
    // A file that cannot be read fails with the system's reason, never as a shorter sound.
    std::lock_guard lock(pipeline->mutex);
    pipeline->fail_locked(got.error());
  }
  if (got && !pipeline->patches.empty())
    pipeline->patch(pipeline->read_offset, reinterpret_cast<char*>(map.data), *got);
  gst_buffer_unmap(buffer, &map);
  if (!got) {
    gst_buffer_unref(buffer);
    return;
  }
  if (*got == 0) {
    gst_buffer_unref(buffer);
    gst_app_src_end_of_stream(src);
    return;
  }
  gst_buffer_set_size(buffer, static_cast<gssize>(*got));
  GST_BUFFER_OFFSET(buffer) = pipeline->read_offset;
  pipeline->read_offset += *got;
  pipeline->bytes_read = pipeline->read_offset;
  gst_app_src_push_buffer(src, buffer);
}

// Puts the patched bytes into bytes read from `offset` on.
void SoundDecoding::Pipeline::patch(std::uint64_t offset, char* bytes, std::size_t count) const {
  for (const auto& [field, value] : patches) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (field + i >= offset && field + i < offset + count) bytes[field + i - offset] = value[i];
    }
  }
}

gboolean SoundDecoding::Pipeline::seek_data(GstAppSrc*, guint64 offset, gpointer self) {
  static_cast<Pipeline*>(self)->read_offset = offset;
  return TRUE;
}

}  // namespace wug::decoding
