// Chains in an Ogg file: files joined one after another, each beginning its streams and its time
// again.
// Thread: any thread; reads only through the byte source it is given.
#pragma once

#include <cstddef>

#include "decoding/byte_source.hpp"

namespace wug::decoding {

// How many chains `source` holds: one, and one more for each page that begins a stream after
// pages that do not (the pages that begin a chain's streams stand together at its start). Reads
// the whole file; a read that fails ends the count there.
std::size_t ogg_chains(ByteSource& source);

}  // namespace wug::decoding
