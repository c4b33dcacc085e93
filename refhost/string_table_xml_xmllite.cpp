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

#include "refhost/string_table_xml.h"

namespace bendwise {

namespace {

// Holds one COM reference and releases it.
template <class T>
class com_ref {
 public:
  com_ref() = default;
  com_ref(const com_ref&) = delete;
  com_ref& operator=(const com_ref&) = delete;
  ~com_ref() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::string narrow(const WCHAR* text, UINT length) {
  if (!text || length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw string_table_error("text that is not valid UTF-16");
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

// What XmlLite's failure codes mean, in the words of an XML parser's report.
std::string describe(HRESULT hr) {
  // The codes are unsigned constants in xmllite.h; HRESULT is signed.
  switch (static_cast<DWORD>(hr)) {
    case MX_E_INPUTEND: return "unexpected end of input (unclosed token)";
    case MX_E_ENCODING:
    case MX_E_ENCODINGSWITCH:
    case MX_E_ENCODINGSIGNATURE: return "invalid token (bad encoding)";
    case WC_E_WHITESPACE: return "syntax error (whitespace expected)";
    case WC_E_SEMICOLON: return "syntax error (';' expected)";
    case WC_E_GREATERTHAN: return "syntax error ('>' expected)";
    case WC_E_QUOTE: return "syntax error (quote expected)";
    case WC_E_EQUAL: return "syntax error ('=' expected)";
    case WC_E_LESSTHAN: return "syntax error ('<' not allowed in attribute value)";
    case WC_E_HEXDIGIT:
    case WC_E_DIGIT: return "syntax error (bad character reference)";
    case WC_E_LEFTBRACKET:
    case WC_E_LEFTPAREN: return "syntax error";
    case WC_E_XMLCHARACTER: return "invalid token (not an XML character)";
    case WC_E_NAMECHARACTER: return "invalid token (bad name character)";
    case WC_E_SYNTAX: return "syntax error";
    case WC_E_CDSECT: return "syntax error (bad CDATA section)";
    case WC_E_COMMENT: return "syntax error (bad comment)";
    case WC_E_CONDSECT: return "syntax error (bad conditional section)";
    case WC_E_DECLATTLIST:
    case WC_E_DECLDOCTYPE:
    case WC_E_DECLELEMENT:
    case WC_E_DECLENTITY:
    case WC_E_DECLNOTATION: return "syntax error (bad declaration)";
    case WC_E_NDATA:
    case WC_E_PUBLIC:
    case WC_E_SYSTEM:
    case WC_E_NAME: return "syntax error (name expected)";
    case WC_E_ROOTELEMENT: return "syntax error (no element, or text outside the root)";
    case WC_E_ELEMENTMATCH: return "mismatched tag";
    case WC_E_UNIQUEATTRIBUTE: return "duplicate attribute";
    case WC_E_TEXTXMLDECL:
    case WC_E_LEADINGXML:
    case WC_E_TEXTDECL:
    case WC_E_XMLDECL: return "XML or text declaration not at start of entity";
    case WC_E_ENCNAME: return "syntax error (bad encoding name)";
    case WC_E_PI: return "syntax error (bad processing instruction)";
    case WC_E_ENTITYCONTENT:
    case WC_E_UNDECLAREDENTITY:
    case WC_E_PARSEDENTITY: return "undefined entity";
    case WC_E_NOEXTERNALENTITYREF: return "reference to external entity in attribute";
    case WC_E_DTDPROHIBITED: return "a document type declaration is not allowed";
    case XML_E_INVALID_DECIMAL:
    case XML_E_INVALID_HEXIDECIMAL:
    case XML_E_INVALID_UNICODE: return "invalid token (bad character reference)";
    case static_cast<DWORD>(E_OUTOFMEMORY): return "out of memory";
    default: {
      char code[32];
      wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
      return std::string("malformed XML (XmlLite error ") + code + ")";
    }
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
