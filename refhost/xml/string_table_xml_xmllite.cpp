// The string table parsed with the system's XmlLite, reading from a memory
// stream (SHCreateMemStream). The document is read as UTF-8 whatever its
// declaration says, as the module's tables are, and DTDs are refused.
#include <objidl.h>
#include <shlwapi.h>
#include <windows.h>
#include <xmllite.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>

#include "refhost/xml/string_table_xml.h"
#include "refhost/xml/xmllite_support.h"

namespace bendwise {

namespace {

using xmllite::com_ref;
using xmllite::describe;

// UTF-16 to UTF-8; a bad sequence is the table's fault.
std::string narrow(const WCHAR* text, UINT length) {
  try {
    return xmllite::narrow(text, length);
  } catch (const std::runtime_error& e) {
    throw string_table_error(e.what());
  }
}

class table_reader {
 public:
  table_reader(IXmlReader* reader, const unsigned char* data) : reader_(reader), data_(data) {}

  // size: the document's length in bytes. Every node that Read returns takes
  // at least one byte of it, so more nodes than bytes means a reader that no
  // longer advances: Wine's XmlLite, at the end of input inside an unclosed
  // element, returns empty whitespace nodes without end.
  std::vector<std::pair<std::string, std::string>> run(std::size_t size) {
    for (std::size_t nodes = 0;; ++nodes) {
      if (nodes > size + 1) {
        // Reported where the input ends, as the reader's own position is stale.
        const std::size_t end_line = 1 + static_cast<std::size_t>(std::count(data_, data_ + size, '\n'));
        throw string_table_error("line " + std::to_string(end_line) + ": unexpected end of input (unclosed element)");
      }
      XmlNodeType type = XmlNodeType_None;
      const HRESULT hr = reader_->Read(&type);
      if (hr == S_FALSE) break;
      if (hr != S_OK) fail(describe(hr));
      switch (type) {
        case XmlNodeType_Element: element(); break;
        case XmlNodeType_EndElement: --depth_; break;
        case XmlNodeType_Text:
        case XmlNodeType_CDATA: text(); break;
        default: break;  // declaration, comments, processing instructions, whitespace
      }
    }
    // A document without an element is not well-formed XML (document ::=
    // prolog element Misc*); some XmlLite builds end such input without an error.
    if (!seen_root_) fail("syntax error (no root element)");
    return std::move(pairs_);
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    UINT line = 0;
    if (FAILED(reader_->GetLineNumber(&line)) || line == 0) line = 1;
    throw string_table_error("line " + std::to_string(line) + ": " + what);
  }

  std::string name() {
    const WCHAR* text = nullptr;
    UINT length = 0;
    if (FAILED(reader_->GetQualifiedName(&text, &length))) fail("cannot read a name");
    return narrow(text, length);
  }

  std::string value() {
    const WCHAR* text = nullptr;
    UINT length = 0;
    if (FAILED(reader_->GetValue(&text, &length))) fail("cannot read a value");
    return narrow(text, length);
  }

  void element() {
    // An empty element (<string .../>) has no end node of its own.
    const bool empty = reader_->IsEmptyElement() != FALSE;
    const std::string element_name = name();
    ++depth_;
    if (depth_ == 1) {
      if (element_name != "strings") fail("root element is <" + element_name + ">, not <strings>");
      if (reader_->MoveToFirstAttribute() == S_OK) fail("<strings> has an attribute " + name());
      seen_root_ = true;
    } else {
      if (depth_ > 2) fail("<" + element_name + "> nested in <string>");
      if (element_name != "string") fail("unexpected element <" + element_name + ">");
      bool have_id = false, have_value = false;
      std::string id, text;
      for (HRESULT hr = reader_->MoveToFirstAttribute(); hr == S_OK; hr = reader_->MoveToNextAttribute()) {
        const std::string attribute = name();
        if (attribute == "id") {
          id = value();
          have_id = true;
        } else if (attribute == "value") {
          text = value();
          have_value = true;
        } else {
          fail("<string> has an unexpected attribute " + attribute);
        }
      }
      reader_->MoveToElement();
      if (!have_id) fail("<string> without an id");
      if (!have_value) fail("<string id=\"" + id + "\"> without a value");
      if (!ids_.insert(id).second) fail("id \"" + id + "\" occurs twice");
      pairs_.emplace_back(std::move(id), std::move(text));
    }
    if (empty) --depth_;
  }

  void text() {
    for (char c : value())
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') fail("text between the elements");
  }

  IXmlReader* reader_;
  const unsigned char* data_;
  int depth_ = 0;
  bool seen_root_ = false;
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::set<std::string> ids_;
};

// Throws for the first byte sequence that is not UTF-8, naming its line. The
// tables are UTF-8 by definition, and not every XmlLite refuses a bad sequence
// (Wine's substitutes U+FFFD), so the check is made here, before parsing.
void require_utf8(const unsigned char* data, std::size_t size) {
  if (size == 0) return;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(data), static_cast<int>(size),
                          nullptr, 0) > 0)
    return;
  // Find the bad sequence for the line number: a lead byte and its continuation bytes.
  std::size_t line = 1, i = 0;
  while (i < size) {
    const unsigned char c = data[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > size ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(data + i),
                            static_cast<int>(n), nullptr, 0) <= 0)
      break;
    if (c == '\n') ++line;
    i += n;
  }
  throw string_table_error("line " + std::to_string(line) + ": invalid token (not UTF-8)");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_string_table_xml(const unsigned char* data, std::size_t size) {
  if (size > static_cast<std::size_t>(INT32_MAX)) throw string_table_error("string table too large");
  require_utf8(data, size);
  // SHCreateMemStream copies the bytes (a null pointer would make it refuse an
  // empty document, which must be reported as malformed XML instead).
  static const BYTE nothing = 0;
  IStream* raw = SHCreateMemStream(size ? data : &nothing, static_cast<UINT>(size));
  if (!raw) throw string_table_error("out of memory");
  com_ref<IStream> stream;
  *stream.out() = raw;

  com_ref<IXmlReader> reader;
  if (FAILED(CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.out()), nullptr)))
    throw string_table_error("XmlLite is unavailable");
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);

  // The tables are UTF-8 whatever a declaration claims: the encoding is fixed, not a hint.
  com_ref<IXmlReaderInput> input;
  if (FAILED(CreateXmlReaderInputWithEncodingName(stream.get(), nullptr, L"utf-8", FALSE, nullptr, input.out())))
    throw string_table_error("XmlLite cannot read the table");
  if (FAILED(reader->SetInput(input.get()))) throw string_table_error("XmlLite cannot read the table");
  return table_reader(reader.get(), data).run(size);
}

}  // namespace bendwise
