#include "decoding/decoding.hpp"

#include "decoding/opus_file_decoding.hpp"
#include "decoding/sound_decoding.hpp"

namespace wug::decoding {

Result<std::unique_ptr<Decoding>> start_decoding(std::unique_ptr<ByteSource> source, DecodingLimits limits) {
  // A file libopusfile refuses is left to GStreamer, which decodes it as any other.
  if (ogg_opus(source->head())) {
    if (auto opus = OpusFileDecoding::start(source, limits))
      return std::unique_ptr<Decoding>(std::move(*opus));
  }
  auto started = SoundDecoding::start(std::move(source), limits);
  if (!started) return fail(started.error());
  return std::unique_ptr<Decoding>(std::move(*started));
}

}  // namespace wug::decoding
