// The general utility component as the editor uses it: status list, worker base, XML and paths.
// Not thread-safe: a Status or worker base is used by one thread at a time; helpers keep no state.
#pragma once

#include <memory>

#include "platform/process/module.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utility/property_lookup.h"
#include "utility/status.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace QUARLO::Veldra::GeneralUtility {

// One item of an editor status list.
struct StatusEntry {
  int64_t ID = 0;
  std::string Message;
  std::string Source;
  std::string Details;
};

// The editor's status list interface.
class IStatus {
 public:
  virtual ~IStatus() = default;
  // Removes every item; the source becomes the default source. True.
  virtual bool Clear(const std::string& source) = 0;
  virtual void Clear() = 0;
  // Adds a last / first item; an empty source takes the default source. True.
  virtual bool Append(int64_t id, const std::string& message, const std::string& source,
                      const std::string& details) = 0;
  virtual bool Prepend(int64_t id, const std::string& message, const std::string& source,
                       const std::string& details) = 0;
  // Adds the other list's items in order (appending a list to itself is safe).
  virtual bool Append(const IStatus& other) = 0;
  [[nodiscard]] virtual const std::vector<StatusEntry>& Items() const = 0;
  // The status as a Status document ("" for an empty list), as the log receives it.
  [[nodiscard]] virtual std::string ToString() const = 0;
  // One text line per item.
  [[nodiscard]] virtual std::string ToTextString() const = 0;
  [[nodiscard]] virtual const std::string& DefaultSource() const = 0;
  virtual void SetDefaultSource(const std::string& source) = 0;
};

class Status : public IStatus {
 public:
  bool Clear(const std::string& source) override;
  void Clear() override;
  bool Append(int64_t id, const std::string& message, const std::string& source,
              const std::string& details) override;
  bool Prepend(int64_t id, const std::string& message, const std::string& source,
               const std::string& details) override;
  bool Append(const IStatus& other) override;
  [[nodiscard]] const std::vector<StatusEntry>& Items() const override { return items_; }
  [[nodiscard]] std::string ToString() const override;
  [[nodiscard]] std::string ToTextString() const override;
  [[nodiscard]] const std::string& DefaultSource() const override { return source_; }
  void SetDefaultSource(const std::string& source) override { source_ = source; }

  // The list in the native utility library's form (ids cut to 32 bits).
  [[nodiscard]] GeneralUtilityLib::Status ToNative() const;
  // Adds the items of a native status list.
  void AppendNative(const GeneralUtilityLib::Status& native);

 private:
  std::vector<StatusEntry> items_;
  std::string source_;
};

// Base of every editor worker: a status list and a string property bag.
class IPropertyStatusSupport {
 public:
  virtual ~IPropertyStatusSupport() = default;
  [[nodiscard]] virtual IStatus& GetStatus() = 0;
  // The property's value; empty when unset.
  [[nodiscard]] virtual std::string GetProperty(const std::string& name) const = 0;
  virtual bool SetProperty(const std::string& name, const std::string& value) = 0;
};

class PropertyStatusSupport : public virtual IPropertyStatusSupport {
 public:
  [[nodiscard]] IStatus& GetStatus() override { return myStatus; }
  [[nodiscard]] std::string GetProperty(const std::string& name) const override;
  bool SetProperty(const std::string& name, const std::string& value) override;

 protected:
  Status myStatus;

 private:
  GeneralUtilityLib::PropertyLookUp properties_;
};

// Name -> text table (keys compared exactly, kept sorted).
using Hashtable = std::map<std::string, std::string>;

// XML helpers over a DOM document. Paths are XPath 1.0 expressions evaluated from the given node
// (positions count from 1). Documents never resolve external entities or DTDs.
class XmlUtility {
 public:
  // Parses the text into the document; false with an item in the status when it does not load.
  static bool LoadXml(const std::string& xml, pugi::xml_document& document, IStatus* status);
  // The first node the path selects below the node; null (with an item) when none or on error.
  static pugi::xml_node SelectNode(const pugi::xml_node& node, const std::string& xpath,
                                   IStatus* status);
  // Trimmed text of the first selected node; the fallback without one or on error.
  [[nodiscard]] static std::string GetNodeText(const pugi::xml_node& node, const std::string& xpath,
                                               const std::string& fallback);
  // Replaces the selected node's content by the text. With createMissing, a missing simple path
  // ("A/B/C" of element names) is created below the node first.
  static bool SetNodeText(const pugi::xml_node& node, const std::string& xpath,
                          const std::string& value, bool createMissing, IStatus* status);
  // Replaces the selected node's children by the parsed markup.
  static bool SetInnerXml(const pugi::xml_node& node, const std::string& xpath,
                          const std::string& markup, bool createMissing, IStatus* status);
  [[nodiscard]] static std::string GetInnerXml(const pugi::xml_node& node, const std::string& xpath,
                                               IStatus* status);
  [[nodiscard]] static std::string GetOuterXml(const pugi::xml_node& node, const std::string& xpath,
                                               IStatus* status);
  // Child element name -> trimmed text of the selected element of the XML text.
  [[nodiscard]] static Hashtable GetNodeValuesAsTable(const std::string& xml,
                                                      const std::string& xpath, IStatus* status);
  // Writes the text to the file (the text must load as XML first).
  static bool SaveXmlStringToFile(const std::string& xml, const std::string& path, IStatus* status);
  // The markup of a node's children / of the node itself.
  [[nodiscard]] static std::string InnerXml(const pugi::xml_node& node);
  [[nodiscard]] static std::string OuterXml(const pugi::xml_node& node);
};

// The text of a node and all its descendants, concatenated.
[[nodiscard]] std::string InnerText(const pugi::xml_node& node);

class StringUtility {
 public:
  [[nodiscard]] static double ToDouble(const std::string& text, double fallback);
  [[nodiscard]] static int32_t ToLong(const std::string& text, int32_t fallback);
  [[nodiscard]] static bool ToBoolean(const std::string& text, bool fallback);
  // Reads a number written with "." as decimal separator whatever the thread's locale.
  [[nodiscard]] static double ToDoubleFromEnglishLocale(const std::string& text, double fallback);
  // A number text of the thread's locale (its decimal separator) rewritten with "."; any text
  // that is not wholly a number comes back unchanged.
  [[nodiscard]] static std::string ToStringInEnglishLocale(const std::string& text);
  // The same with the given decimal separator in place of the locale's.
  [[nodiscard]] static std::string ToStringInEnglishLocale(const std::string& text,
                                                           const std::string& decimalPoint);
  // "{0:F12}"-style fixed text of a value with "." whatever the locale.
  [[nodiscard]] static std::string FormatFixed(double value, int decimals);
  // A path shortened for messages (head...tail, at most 60 characters).
  [[nodiscard]] static std::string ShrinkForDisplay(const std::string& path);
  // Copies the source entries into the target; existing names are kept unless overwrite.
  static void UpdateHashtable(Hashtable& target, const Hashtable& source, bool overwrite);
  // The path resolved against the base folder ("." and ".." removed); absolute paths unchanged.
  [[nodiscard]] static std::string GetAbsolutePath(const std::string& baseFolder,
                                                   const std::string& path);
  // The path relative to the base folder when it lies on the same root, else unchanged.
  [[nodiscard]] static std::string GetRelativePath(const std::string& baseFolder,
                                                   const std::string& path);
};

class SystemUtility {
 public:
  // Steady-clock ticks now (nanoseconds) and seconds since such a reading.
  [[nodiscard]] static int64_t GetTicks();
  [[nodiscard]] static double GetDuration(int64_t startTicks);
  // Folder id 0: the product's definitions folder (ends with "\"); "" for other ids.
  [[nodiscard]] static std::string GetSpecialFolderPath(int32_t id);
  // Loads a component by its full name ("Name, Version=..., Culture=..., PublicKeyToken=..."):
  // the module "<Name>.so" beside this library; null with the reason in the status when it
  // cannot be loaded.
  [[nodiscard]] static std::shared_ptr<QUARLO::Veldra::Platform::Module> LoadAssembly(
      const std::string& fullName, IStatus* status);
  // An object of a type of a loaded component, made by its export "VeldraCreateObject"; null
  // when the component does not make that type. The caller owns the object.
  [[nodiscard]] static void* CreateInstance(const QUARLO::Veldra::Platform::Module& assembly,
                                            const std::string& typeName, std::string* error);
};

// Default instance documents of attribute definitions. An attribute definition file holds its
// default instance as the first child element of its "DefaultInstance" element.
class FormuloUtility {
 public:
  // The default instance XML of the definition file; "" with an item in the status when the file
  // is missing, does not load or holds no default instance.
  [[nodiscard]] static std::string CreateDefaultXml(const std::string& attributeDefinitionFile,
                                                    IStatus* status);
};

}  // namespace QUARLO::Veldra::GeneralUtility
