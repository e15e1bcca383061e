// The decoder process's side of a decoding (wugsound-decoder): it says it is ready, takes the
// start request and its source, decodes it with the engine start_decoding chooses (decoding.hpp),
// and answers take requests until the editor closes the socket or kills the process. See
// decoder_protocol.hpp for the messages.
//
// Thread: serve() runs on the process's main thread, which reads every request; each take is
// answered by a thread of its own (the editor asks for several parts at once, from several
// lanes, and a take waits for its part), so a part that is slow to come never holds up another.
// Answers are whole messages, so threads may send at once. The engine's own threads do the
// decoding (GStreamer's streaming threads, or a thread per lane of an Ogg Opus file). One more
// thread, from the start on, tells the editor how far the decoding has come while that moves,
// and ends the process once the editor has gone.
#pragma once

namespace wug::decoding {

// Serves one decoding over `socket`; answers the process's exit status.
int serve_decoding(int socket);

}  // namespace wug::decoding
