// The string table parsed with expat.
#include <cstring>
#include <set>

#include "refhost/xml/expat_support.h"
#include "refhost/xml/string_table_xml.h"

namespace bendwise {

namespace {

struct parse_state {
  XML_Parser parser = nullptr;
  int depth = 0;
  bool seen_root = false;
  std::string error;  // the first error; parsing stops at it
  std::vector<std::pair<std::string, std::string>> pairs;
  std::set<std::string> ids;

  void fail(const std::string& what) {
    if (error.empty())
      error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + what;
    XML_StopParser(parser, XML_FALSE);
  }
};

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto& st = *static_cast<parse_state*>(user);
  ++st.depth;
  if (st.depth == 1) {
    if (std::strcmp(name, "strings") != 0) return st.fail(std::string("root element is <") + name + ">, not <strings>");
    if (attributes[0]) return st.fail(std::string("<strings> has an attribute ") + attributes[0]);
    st.seen_root = true;
    return;
  }
  if (st.depth > 2) return st.fail(std::string("<") + name + "> nested in <string>");
  if (std::strcmp(name, "string") != 0) return st.fail(std::string("unexpected element <") + name + ">");
  const char* id = nullptr;
  const char* value = nullptr;
  for (const XML_Char** a = attributes; *a; a += 2) {
    if (std::strcmp(a[0], "id") == 0) id = a[1];
    else if (std::strcmp(a[0], "value") == 0) value = a[1];
    else return st.fail(std::string("<string> has an unexpected attribute ") + a[0]);
  }
  if (!id) return st.fail("<string> without an id");
  if (!value) return st.fail(std::string("<string id=\"") + id + "\"> without a value");
  if (!st.ids.insert(id).second) return st.fail(std::string("id \"") + id + "\" occurs twice");
  st.pairs.emplace_back(id, value);
}

void on_end(void* user, const XML_Char*) { --static_cast<parse_state*>(user)->depth; }

void on_text(void* user, const XML_Char* s, int len) {
  auto& st = *static_cast<parse_state*>(user);
  for (int i = 0; i < len; ++i)
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return st.fail("text between the elements");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_string_table_xml(const unsigned char* data, std::size_t size) {
  if (size > static_cast<std::size_t>(INT32_MAX)) throw string_table_error("string table too large");
  parse_state st;
  const expat::parser parser("UTF-8");
  st.parser = parser.get();
  if (!st.parser) throw string_table_error("out of memory");
  XML_SetUserData(st.parser, &st);
  XML_SetElementHandler(st.parser, on_start, on_end);
  XML_SetCharacterDataHandler(st.parser, on_text);
  const XML_Status status =
      XML_Parse(st.parser, reinterpret_cast<const char*>(data), static_cast<int>(size), XML_TRUE);
  if (!st.error.empty()) throw string_table_error(st.error);
  if (status != XML_STATUS_OK)
    throw string_table_error("line " + std::to_string(XML_GetCurrentLineNumber(st.parser)) + ": " +
                             XML_ErrorString(XML_GetErrorCode(st.parser)));
  if (!st.seen_root) throw string_table_error("line 1: no <strings> element");
  return st.pairs;
}

}  // namespace bendwise
