#include "lib/page_loss.hpp"

#include "automation/bridge.hpp"
#include "decoding/sound_decodings.hpp"
#include "sounds/part_saves.hpp"

namespace wug {

void forget_lost_page(shell::StateRegistry& state) {
  if (auto bridge = state.get<automation::Bridge>()) bridge->page_lost();
  if (auto saves = state.get<sounds::PartSaves>()) saves->abandon_all();
  // The sounds the lost page was having decoded end, their decoders with them.
  if (auto decodings = state.get<decoding::SoundDecodings>()) decodings->end_all();
}

}  // namespace wug
