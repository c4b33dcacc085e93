// The element events of an XML document parsed with the system's XmlLite,
// from a memory stream. The encoding is XmlLite's own detection (byte-order
// mark, declaration); a document type declaration is parsed (drawing
// programs write one) but no resolver is set, so no external DTD or entity is
// ever loaded, and XmlLite's limit on entity expansion stays in force.
#include <algorithm>
#include <climits>
#include <string>

#include "refhost/xml/xml_events.h"
#include "refhost/xml/xmllite_support.h"

namespace bendwise {

namespace {

using xmllite::com_ref;

// XmlLite without document type declarations (Wine's answers E_NOTIMPL to one
// with an internal subset); see parse_xml_elements.
struct dtd_not_supported {};

class element_reader {
 public:
  element_reader(IXmlReader* reader, const unsigned char* data, std::size_t size, xml_visitor& visitor)
      : reader_(reader), data_(data), size_(size), visitor_(visitor) {}

  void run() {
    for (std::size_t nodes = 0;; ++nodes) {
      // Every node takes at least one byte, so more nodes than bytes is a
      // reader that no longer advances (Wine's, at the end of input inside an
      // unclosed element).
      if (nodes > size_ + 1) {
        const int end_line = 1 + static_cast<int>(std::count(data_, data_ + size_, '\n'));
        throw xml_error(end_line, "unexpected end of input (unclosed element)");
      }
      XmlNodeType type = XmlNodeType_None;
      const HRESULT hr = reader_->Read(&type);
      if (hr == S_FALSE) break;
      if (hr == E_NOTIMPL && type == XmlNodeType_None && !seen_root_) throw dtd_not_supported();
      if (hr != S_OK) fail(xmllite::describe(hr));
      if (type == XmlNodeType_Element) {
        element();
      } else if (type == XmlNodeType_EndElement) {
        --depth_;
        visitor_.close();
      }
    }
    if (!seen_root_) fail("syntax error (no root element)");
    if (depth_ != 0) fail("unexpected end of input (unclosed element)");
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    UINT line = 0;
    if (FAILED(reader_->GetLineNumber(&line)) || line == 0) line = 1;
    throw xml_error(static_cast<int>(line), what);
  }

  std::string text(HRESULT (STDMETHODCALLTYPE IXmlReader::*get)(LPCWSTR*, UINT*)) {
    const WCHAR* t = nullptr;
    UINT length = 0;
    if (FAILED((reader_->*get)(&t, &length))) fail("cannot read a name or value");
    try {
      return xmllite::narrow(t, length);
    } catch (const std::runtime_error& e) {
      fail(e.what());
    }
  }

  void element() {
    seen_root_ = true;
    const bool empty = reader_->IsEmptyElement() != FALSE;
    UINT line = 0;
    if (FAILED(reader_->GetLineNumber(&line))) line = 0;
    const std::string name = text(&IXmlReader::GetQualifiedName);
    attributes_.clear();
    for (HRESULT hr = reader_->MoveToFirstAttribute(); hr == S_OK; hr = reader_->MoveToNextAttribute()) {
      // Namespace declarations are attributes to XmlLite as to expat.
      xml_attribute a;
      a.name = text(&IXmlReader::GetQualifiedName);
      a.value = text(&IXmlReader::GetValue);
      attributes_.push_back(std::move(a));
    }
    reader_->MoveToElement();
    visitor_.open(name, attributes_, static_cast<std::int64_t>(line));
    if (empty) visitor_.close();
    else ++depth_;
  }

  IXmlReader* reader_;
  const unsigned char* data_;
  std::size_t size_;
  xml_visitor& visitor_;
  int depth_ = 0;
  bool seen_root_ = false;
  std::vector<xml_attribute> attributes_;
};


void parse_once(const unsigned char* data, std::size_t size, xml_visitor& visitor) {
  static const BYTE nothing = 0;
  IStream* raw = SHCreateMemStream(size ? data : &nothing, static_cast<UINT>(size));
  if (!raw) throw xml_error(0, "out of memory");
  com_ref<IStream> stream;
  *stream.out() = raw;
  com_ref<IXmlReader> reader;
  if (FAILED(CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.out()), nullptr)))
    throw xml_error(0, "XmlLite is unavailable");
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
  reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  // As deep as the SVG reader goes (svg_depth_limit), and a little more, so
  // that its own refusal is the one said, as with expat.
  reader->SetProperty(XmlReaderProperty_MaxElementDepth, 100000 + 16);
  if (FAILED(reader->SetInput(stream.get()))) throw xml_error(0, "XmlLite cannot read the document");
  element_reader(reader.get(), data, size, visitor).run();
}

// UTF-16 as XmlLite reads it everywhere: little-endian with a byte-order mark.
// (Wine's XmlLite finds no root element in big-endian UTF-16, marked or not.)
// Returns empty when the bytes are not UTF-16 or already so (XML tells by its first
// character, '<' or a mark).
std::string as_marked_utf16le(const unsigned char* data, std::size_t size) {
  if (size < 2) return {};
  const bool be_mark = data[0] == 0xFE && data[1] == 0xFF;
  const bool be_bare = data[0] == 0 && data[1] == '<', le_bare = data[0] == '<' && data[1] == 0;
  if (!be_mark && !be_bare && !le_bare) return {};
  std::string out("\xFF\xFE", 2);
  const std::size_t from = be_mark ? 2 : 0;
  out.reserve(size + 2);
  for (std::size_t i = from; i + 1 < size; i += 2) {
    out += static_cast<char>(be_mark || be_bare ? data[i + 1] : data[i]);
    out += static_cast<char>(be_mark || be_bare ? data[i] : data[i + 1]);
  }
  if ((size - from) % 2 != 0) out += static_cast<char>(data[size - 1]);  // a stray byte stays a fault
  return out;
}

}  // namespace

void parse_xml_elements(const unsigned char* data, std::size_t size, xml_visitor& visitor) {
  if (size > static_cast<std::size_t>(INT32_MAX) - 2) throw xml_error(0, "document too large");
  const std::string utf16le = as_marked_utf16le(data, size);
  if (!utf16le.empty()) {
    data = reinterpret_cast<const unsigned char*>(utf16le.data());
    size = utf16le.size();
  }
  try {
    parse_once(data, size, visitor);
  } catch (const dtd_not_supported&) {
    // An XmlLite that reads no document type declaration (Wine's): one that
    // only names an external DTD, as drawing programs write it, carries
    // nothing an SVG reader needs, so it is blanked out (lines kept) and the
    // document read again; one with an internal subset (entities) cannot be.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t start = text.find("<!DOCTYPE");
    const std::size_t end = start == std::string::npos ? start : text.find('>', start);
    if (end == std::string::npos || text.find('[', start) < end) {
      const std::int64_t line = start == std::string::npos ? 1 : 1 + static_cast<std::int64_t>(std::count(text.begin(), text.begin() + start, '\n'));
      throw xml_error(line, "a document type declaration with an internal subset, which this system's XML reader "
                            "(XmlLite) does not read");
    }
    std::string blanked = text;
    for (std::size_t i = start; i <= end; ++i)
      if (blanked[i] != '\n') blanked[i] = ' ';
    parse_once(reinterpret_cast<const unsigned char*>(blanked.data()), blanked.size(), visitor);
  }
}

}  // namespace bendwise
