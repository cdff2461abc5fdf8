// Glue shared by the encoder and the converter around FFmpeg's libraries (libavcodec 5.1,
// libavutil 57, libswscale 6): owning pointers for every object they hand out, their error
// codes as text, and the routing of their log output.
//
// Threads: the owning pointers are plain values for one thread. The log routing is
// process-wide and installed once; it may be used from any thread, also from the codecs'
// own worker threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace pellux::host::linux_desktop {

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferRefDeleter {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct SwsContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct DictionaryDeleter {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

// The CPUs this process may run on (taskset, cgroup cpusets; sched_getaffinity), which
// std::thread::hardware_concurrency does not see: it counts the machine's. At least 1.
unsigned usable_cpus();

// The library's text for an AVERROR code ("Invalid argument", "Generic error in an external
// library", ...).
std::string av_error_text(int code);

// Routes the libraries' log output, once per process: error lines go to the host log as
// "libav: <text>" (or to an active LibraryErrorCapture of the same thread); warnings and
// chatter are dropped, because libx264 and swscale print several informational lines per
// open that would otherwise end up on the host's standard error.
void route_library_log();

// While it lives, the first error line that the libraries log on this thread is kept here
// instead of going to the host log. avcodec_open2 only returns a code such as
// AVERROR_EXTERNAL; the reason ("width not divisible by 2 (641x361)") is only ever logged,
// so this is how an open failure gets a text a user can act on. Not nestable.
class LibraryErrorCapture {
 public:
  LibraryErrorCapture();
  ~LibraryErrorCapture();
  LibraryErrorCapture(const LibraryErrorCapture&) = delete;
  LibraryErrorCapture& operator=(const LibraryErrorCapture&) = delete;

  // The captured line without its line break, or `fallback` when nothing was logged.
  std::string text_or(std::string_view fallback) const;

 private:
  std::string line_;
};

}  // namespace pellux::host::linux_desktop
