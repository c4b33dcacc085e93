#pragma once
// The elements of an XML document, one event each, from the platform's XML
// parser: expat on Linux, XmlLite on Windows (xml_events_expat.cpp,
// xml_events_xmllite.cpp). Both read the encoding from the document itself
// (byte-order mark or declaration), read a document type declaration but
// never load an external entity or DTD, and report malformed XML with its line.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bendwise {

struct xml_attribute {
  std::string name;   // qualified, as written ("d", "xlink:href")
  std::string value;  // UTF-8, entities expanded, normalised as XML says
};

class xml_visitor {
 public:
  virtual ~xml_visitor() = default;
  // An element starts: its qualified name, its attributes, and the line it is on.
  virtual void open(const std::string& name, const std::vector<xml_attribute>& attributes, std::int64_t line) = 0;
  // The element last opened ends (an empty element ends at once).
  virtual void close() = 0;
};

class xml_error : public std::runtime_error {
 public:
  xml_error(std::int64_t line, const std::string& what) : std::runtime_error(what), line_(line) {}
  std::int64_t line() const { return line_; }

 private:
  std::int64_t line_;
};

// Parses the whole document, calling visitor for every element in order.
// Throws xml_error for malformed XML (the visitor has seen the elements before
// the fault). The visitor must not throw.
void parse_xml_elements(const unsigned char* data, std::size_t size, xml_visitor& visitor);

}  // namespace bendwise
