#include <expat.h>

#include <vector>

#include "net/xml_scan.h"

namespace pellux::host::net {
namespace {

struct Scan {
  XML_Parser parser = nullptr;
  const std::function<void(const XmlElement&)>* on_close = nullptr;
  std::vector<std::string> names;  // the open elements, outermost first
  std::vector<std::string> texts;  // their character data
  bool too_deep = false;
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* s = static_cast<Scan*>(user);
  if (s->names.size() >= kXmlDepthLimit) {
    s->too_deep = true;
    XML_StopParser(s->parser, XML_FALSE);
    return;
  }
  s->names.emplace_back(local_name(name));
  s->texts.emplace_back();
}

void XMLCALL on_end(void* user, const XML_Char* /*name*/) {
  auto* s = static_cast<Scan*>(user);
  if (s->names.empty()) return;
  const std::string name = std::move(s->names.back());
  const std::string text = std::move(s->texts.back());
  s->names.pop_back();
  s->texts.pop_back();
  (*s->on_close)(XmlElement{name, s->names, text});
}

void XMLCALL on_text(void* user, const XML_Char* data, int length) {
  auto* s = static_cast<Scan*>(user);
  if (s->texts.empty() || length <= 0) return;
  std::string& text = s->texts.back();
  const std::size_t room = kXmlTextLimit - std::min(text.size(), kXmlTextLimit);
  text.append(data, std::min(room, static_cast<std::size_t>(length)));
}

}  // namespace

bool scan_xml(std::string_view document, const std::function<void(const XmlElement&)>& on_close) {
  // Not namespace-aware on purpose: routers get their prefixes wrong often enough, and the
  // element names the host reads are unique within their documents.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  Scan scan;
  scan.parser = parser;
  scan.on_close = &on_close;
  XML_SetUserData(parser, &scan);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  // External entities and DTDs are never fetched (no handler is set); expat 2.4 and later
  // also refuse entity expansion that grows out of proportion ("billion laughs").
  const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()),
                            XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok && !scan.too_deep;
}

}  // namespace pellux::host::net
