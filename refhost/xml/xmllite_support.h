/*
 * Supplies the pieces of a COM call sequence that surround the parsing itself: ownership of an
 * interface pointer, conversion of counted text, and wording for a failed call. The pieces are
 * independent of each other and keep no state beyond the pointer a holder owns. A caller tests the
 * HRESULT first and passes only failures to describe, since a success code such as S_OK would fall
 * through to its default and be reported as malformed XML.
 */
#pragma once
// What the two XmlLite readers share (Windows only): a COM reference holder,
// UTF-16 to UTF-8, and XmlLite's failure codes in the words of an XML parser.
#include <objidl.h>
#include <shlwapi.h>
#include <windows.h>
#include <xmllite.h>

#include <stdexcept>
#include <string>

namespace bendwise {
namespace xmllite {

// Holds one COM reference and releases it.
template <class T>
class com_ref {
 public:
  com_ref() = default;
  // Copying is off because the holder never calls AddRef: two holders of one pointer would release
  // the same reference twice.
  com_ref(const com_ref&) = delete;
  com_ref& operator=(const com_ref&) = delete;
  ~com_ref() {
    if (p_) p_->Release();
  }
  // For calls that return an interface through a T** argument. The reference written there becomes
  // the holder's own without an AddRef. Use it on an empty holder, as a pointer already held is
  // overwritten and not released.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

inline std::string narrow(const WCHAR* text, UINT length) {
  if (!text || length == 0) return std::string();
  // The first call only measures and the second fills. Because the length is passed explicitly, n
  // counts no terminating zero, so the string is exactly as long as its text.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw std::runtime_error("text that is not valid UTF-16");
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

// What XmlLite's failure codes mean, in the words of an XML parser's report.
inline std::string describe(HRESULT hr) {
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
    // E_OUTOFMEMORY is a signed HRESULT, so it needs the same cast as the switch value to be a
    // valid case label.
    case static_cast<DWORD>(E_OUTOFMEMORY): return "out of memory";
    default: {
      char code[32];
      // The text takes eleven bytes with its terminator, for example 0x80004005, so it fits the
      // buffer.
      wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
      return std::string("malformed XML (XmlLite error ") + code + ")";
    }
  }
}

}  // namespace xmllite
}  // namespace bendwise
