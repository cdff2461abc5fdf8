#include "msg/kind.h"

namespace pellux::proto {

std::string_view kind_name(MessageKind k) {
  switch (k) {
    case MessageKind::Unknown:
      return "Unknown";
    case MessageKind::Hello:
      return "Hello";
    case MessageKind::HelloReply:
      return "HelloReply";
    case MessageKind::Pair:
      return "Pair";
    case MessageKind::Status:
      return "Status";
    case MessageKind::StartStream:
      return "StartStream";
    case MessageKind::StopStream:
      return "StopStream";
    case MessageKind::StreamStarted:
      return "StreamStarted";
    case MessageKind::Video:
      return "Video";
    case MessageKind::KeyFrameRequest:
      return "KeyFrameRequest";
    case MessageKind::Bitrate:
      return "Bitrate";
    case MessageKind::Audio:
      return "Audio";
    case MessageKind::CursorShape:
      return "CursorShape";
    case MessageKind::CursorPosition:
      return "CursorPosition";
    case MessageKind::Input:
      return "Input";
    case MessageKind::ClipboardText:
      return "ClipboardText";
    case MessageKind::FileOffer:
      return "FileOffer";
    case MessageKind::FileChunk:
      return "FileChunk";
    case MessageKind::FileDone:
      return "FileDone";
    case MessageKind::FileResult:
      return "FileResult";
    case MessageKind::Reserved45:
      return "(reserved)";
    case MessageKind::Wake:
      return "Wake";
    case MessageKind::ClipboardImage:
      return "ClipboardImage";
    case MessageKind::Ping:
      return "Ping";
    case MessageKind::Pong:
      return "Pong";
    case MessageKind::StreamStats:
      return "StreamStats";
    case MessageKind::Stats:
      return "Stats";
    case MessageKind::Signal:
      return "Signal";
    case MessageKind::Vpn:
      return "Vpn";
    case MessageKind::Ai:
      return "Ai";
    case MessageKind::AiReply:
      return "AiReply";
    case MessageKind::Error:
      return "Error";
  }
  return "Unknown";
}

}  // namespace pellux::proto
