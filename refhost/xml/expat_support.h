#pragma once
// What the two expat readers share (Linux): one parser, freed when done.
#include <expat.h>

namespace bendwise {
namespace expat {

// Holds one parser and frees it; get() is null when expat had no memory for it.
class parser {
 public:
  // encoding: the document's, or null for the one it declares itself.
  explicit parser(const XML_Char* encoding) : p_(XML_ParserCreate(encoding)) {}
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;
  ~parser() {
    if (p_) XML_ParserFree(p_);
  }
  XML_Parser get() const { return p_; }

 private:
  XML_Parser p_;
};

}  // namespace expat
}  // namespace bendwise
