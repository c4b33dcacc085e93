#pragma once
// Parsing a module's string table: an XML document whose root "strings" holds
// only "string" elements, each with exactly the attributes "id" and "value".
//
// Built on the platform's XML parser (expat on Linux, XmlLite on Windows).
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bendwise {

class string_table_error : public std::runtime_error {
 public:
  explicit string_table_error(const std::string& what) : std::runtime_error(what) {}
};

// Returns the (id, value) pairs in document order. Throws string_table_error
// ("line L: what is wrong") for malformed XML, another root or element, a
// missing, extra or repeated attribute, text between the elements, or an id
// that occurs twice.
std::vector<std::pair<std::string, std::string>> parse_string_table_xml(const unsigned char* data, std::size_t size);

}  // namespace bendwise
