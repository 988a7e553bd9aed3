// Derived image definition entries through a SAX2 parse.
#include "derived/didef_reader.h"

#include <memory>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "platform/base/os_path.h"
#include "utility/string_utils.h"

namespace Editora::Derivo {
namespace {

namespace X = XERCES_CPP_NAMESPACE;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

// UTF-8 text of a parser string.
std::string Narrow(const XMLCh* text, XMLSize_t length) {
  if (text == nullptr || length == 0) return std::string();
  // The length is passed on explicitly because the parser delivers character runs as a pointer and
  // a count, so a terminating zero cannot be relied on. The one-argument overload measures
  // terminated strings first.
  X::TranscodeToStr utf8(text, length, "UTF-8");
  return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}
std::string Narrow(const XMLCh* text) {
  return text == nullptr ? std::string() : Narrow(text, X::XMLString::stringLen(text));
}

// Resolves no entity at all: every external entity or DTD reference reads as empty input.
class NoEntities final : public X::EntityResolver {
 public:
  X::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
    static const XMLCh kEmpty[] = {0};
    // The parser takes ownership of the returned source and deletes it, so it must come from new.
    // The final false tells the source not to free its buffer, which is a string literal.
    return new X::MemBufInputSource(reinterpret_cast<const XMLByte*>(""), 0, kEmpty, false);
  }
};

// Turns parser events into maps. A start tag resets the collected text, character events extend
// it, and an end tag files it under the element's name while a Raster is open. The finished map
// goes straight into the caller's list, so entries completed before a stop survive it.
class DerivoHandler final : public X::DefaultHandler {
 public:
  explicit DerivoHandler(std::vector<NameValueMap>& tasks) : tasks_(tasks) {}

  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    // The parser may deliver one text in several pieces, so each piece is appended; assigning
    // would keep just the last.
    collected_ += Narrow(chars, length);
  }
  void startElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const,
                    const X::Attributes&) override {
    // Cleared at start tags but not at end tags, so a parent also picks up the text of its last
    // child: <A>1<B>2</B>3</A> stores B as "2" and A as "23".
    collected_.clear();
    if (StringUtility::isEqualString(Narrow(localname), "Raster", true)) {
      container_ = "Raster";
      entry_.Clear();
    }
  }
  void endElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const) override {
    const std::string name = Narrow(localname);
    if (StringUtility::isEqualString(name, "Raster", true)) {
      // The container is cleared before the test below, which keeps the closing Raster tag from
      // being stored as a key. The entry is pushed as a copy, so clearing it at the next Raster
      // leaves the list alone.
      container_.clear();
      tasks_.push_back(entry_);
    }
    if (StringUtility::isEqualString(container_, "Raster", true)) entry_[name] = collected_;
  }
  // A document type declaration could define entities that expand without bound; definition
  // files never carry one, so the parse stops there.
  void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    stoppedEarly_ = true;
    reason_ = "Document type declarations are not accepted.";
    // Throwing is what ends the parse here, from inside the parser's callback. The flag and reason
    // are set first, as in fatalError.
    throw X::SAXException("Document type declarations are not accepted.");
  }
  void warning(const X::SAXParseException&) override {}
  void error(const X::SAXParseException&) override {}
  void fatalError(const X::SAXParseException& e) override {
    // Does not throw, so parse() can return normally after a malformed document. This flag is then
    // the one sign that the result is incomplete.
    stoppedEarly_ = true;
    reason_ = Narrow(e.getMessage());
  }

  [[nodiscard]] bool StoppedEarly() const { return stoppedEarly_; }
  [[nodiscard]] const std::string& Reason() const { return reason_; }

 private:
  std::vector<NameValueMap>& tasks_;
  std::string collected_;
  std::string container_;
  NameValueMap entry_;
  bool stoppedEarly_ = false;
  std::string reason_;
};

}  // namespace

bool ReadDerivedImageEntries(const std::string& path, std::vector<NameValueMap>& tasks,
                             std::string& error) {
  error.clear();
  try {
    // Initialize and Terminate are counted in pairs. A failed Initialize returns before Terminate
    // is reached, so the count stays balanced.
    X::XMLPlatformUtils::Initialize();
  } catch (...) {
    error = "The XML parser could not be initialised.";
    return false;
  }
  bool complete = false;
  try {
    XMLCh* wide = X::XMLString::transcode(QUARLO::Veldra::Platform::ToOsPath(path).c_str());
    DerivoHandler handler(tasks);
    NoEntities resolver;
    {
      // The inner block destroys the reader before Terminate runs, since parser objects must not
      // outlive the platform. The handler and resolver are declared outside it because the reader
      // keeps plain pointers to them.
      std::unique_ptr<X::SAX2XMLReader> reader(X::XMLReaderFactory::createXMLReader());
      reader->setContentHandler(&handler);
      reader->setErrorHandler(&handler);
      // Without the lexical handler registration startDTD would not be called, and a document type
      // declaration would go through.
      reader->setLexicalHandler(&handler);
      reader->setEntityResolver(&resolver);
      reader->setFeature(X::XMLUni::fgSAX2CoreValidation, false);
      reader->setFeature(X::XMLUni::fgXercesLoadExternalDTD, false);
      reader->setFeature(X::XMLUni::fgXercesSchema, false);
      reader->setFeature(X::XMLUni::fgXercesDisableDefaultEntityResolution, true);
      try {
        X::LocalFileInputSource source(wide);
        reader->parse(source);
      } catch (...) {
        X::XMLString::release(&wide);
        throw;
      }
    }
    X::XMLString::release(&wide);
    complete = !handler.StoppedEarly();
    if (!complete) error = handler.Reason();
  } catch (const X::XMLException& e) {
    error = Narrow(e.getMessage());
  } catch (const X::SAXException& e) {
    if (error.empty()) error = Narrow(e.getMessage());
  } catch (...) {
    error = "The file could not be read.";
  }
  X::XMLPlatformUtils::Terminate();
  return complete;
}

}  // namespace Editora::Derivo
