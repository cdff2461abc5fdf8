// A small reader over a maintained XML parser: libexpat on Linux (xml_scan_posix.cpp),
// the system's XmlLite on Windows (xml_scan_win.cpp). The UPnP code reads device
// descriptions and SOAP answers through it instead of searching the text, so comments,
// CDATA, entities, namespace prefixes and attribute text cannot fool it.
//
// Thread-safety: pure; each call has its own parser.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace pellux::host::net {

// One element as it closes: its local name (any "prefix:" removed), the names of the
// elements around it (outermost first, local names too) and its character data (that of
// the element itself, not of its children; at most kXmlTextLimit bytes are kept).
struct XmlElement {
  std::string_view name;
  std::span<const std::string> parents;
  std::string_view text;
};

inline constexpr std::size_t kXmlTextLimit = 4096;
// Deeper nesting than any UPnP document has ends the scan as malformed.
inline constexpr std::size_t kXmlDepthLimit = 64;

// Calls `on_close` for every element in document order of their ends. Returns false when
// the document is not well-formed (the elements closed before the fault have been
// reported) or nests deeper than kXmlDepthLimit.
bool scan_xml(std::string_view document, const std::function<void(const XmlElement&)>& on_close);

// The local name of a qualified name.
inline std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace pellux::host::net
