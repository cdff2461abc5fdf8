// The outgoing sink of a stream: the connection's send handle. Each copy sends (kind,
// payload) pairs into the connection's one bounded queue; queued_bytes() is the queue's
// shared byte counter (the pipeline's congestion rule reads it) and is_closed() the
// connection's closed flag (the pipeline ends when it is set).
//
// Threads: each thread sends through its own copy (frame/frame_sender.h).
#pragma once

#include "frame/frame_sender.h"

namespace pellux::host::platform {

using OutgoingSink = proto::FrameSender;

}  // namespace pellux::host::platform
