// The element events of an XML document parsed with expat. Expat loads no
// external entity without a handler for it, and none is set.
#include <climits>

#include "refhost/xml/expat_support.h"
#include "refhost/xml/xml_events.h"

namespace bendwise {
namespace {

struct state {
  XML_Parser parser = nullptr;
  xml_visitor* visitor = nullptr;
  std::vector<xml_attribute> attributes;
};

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto& st = *static_cast<state*>(user);
  st.attributes.clear();
  for (const XML_Char** a = attributes; *a; a += 2) st.attributes.push_back({a[0], a[1]});
  st.visitor->open(name, st.attributes, static_cast<std::int64_t>(XML_GetCurrentLineNumber(st.parser)));
}

void on_end(void* user, const XML_Char*) { static_cast<state*>(user)->visitor->close(); }

}  // namespace

void parse_xml_elements(const unsigned char* data, std::size_t size, xml_visitor& visitor) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw xml_error(0, "document too large");
  state st;
  st.visitor = &visitor;
  const expat::parser parser(nullptr);  // the document's own encoding
  st.parser = parser.get();
  if (!st.parser) throw xml_error(0, "out of memory");
  XML_SetUserData(st.parser, &st);
  XML_SetElementHandler(st.parser, on_start, on_end);
  if (XML_Parse(st.parser, reinterpret_cast<const char*>(data), static_cast<int>(size), XML_TRUE) != XML_STATUS_OK)
    throw xml_error(static_cast<std::int64_t>(XML_GetCurrentLineNumber(st.parser)), XML_ErrorString(XML_GetErrorCode(st.parser)));
}

}  // namespace bendwise
