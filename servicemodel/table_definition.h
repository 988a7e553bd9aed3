// Table definitions of a service definition (the footprint and seamline tables): their fields,
// read from and written back into the definition text, and shapefiles created from them.
// Not thread-safe: a document is used by one thread at a time and owns its parsed definition.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/spatial_reference.h"
#include "servicemodel/general_utility.h"

namespace pugi {
class xml_document;
}

namespace Editora {

// One field of a table definition. In the definition text a field is
//   <Field><Property Index="0">Name</Property><Property Index="1">Type</Property>
//          <Property Index="2">Length</Property><Property Index="19">Kind</Property></Field>
// below "<table definition>/Fields"; Type is "String", "Double" or "Integer" (any other word
// reads as "String"), Length a whole number (0: the platform default), Kind free text
// ("Primary", "Derived", "Metadata", ...).
struct TableFieldDefinition {
  std::string name;
  QUARLO::Veldra::Selv::FieldType type = QUARLO::Veldra::Selv::FieldType::kString;
  int32_t length = 0;
  std::string kind;
};

// The table definition at one element path of a service definition document.
class TPDefDocument {
 public:
  TPDefDocument();
  ~TPDefDocument();
  TPDefDocument(const TPDefDocument&) = delete;
  TPDefDocument& operator=(const TPDefDocument&) = delete;

  // Remembers the element path ("//Veldra/ImageServiceDefinition/FootprintTable/
  // TablePropertiesDefinition", ...); false for a blank path.
  bool Init(const std::string& tablePath);
  // Reads the table definition from a whole definition text. A definition without the element
  // gives an empty table (no fields); a text that is not XML is refused (false, reason in the
  // status).
  bool Open(const std::string& definitionXml);
  [[nodiscard]] bool IsOpen() const { return open_; }
  [[nodiscard]] const std::string& TablePath() const { return tablePath_; }

  [[nodiscard]] const std::vector<TableFieldDefinition>& Fields() const { return fields_; }
  // Names of the fields of a kind (without regard to case), in definition order.
  [[nodiscard]] std::vector<std::string> FieldNames(const std::string& kind) const;
  // Adds a field unless one of that name (without regard to case) exists; true when added.
  bool AddField(const TableFieldDefinition& field);
  // The "<Fields>" element of the definition as markup.
  [[nodiscard]] std::string GetFieldsXml() const;

  // Replaces any shapefile set at the path by an empty polygon shapefile with the definition's
  // fields in the spatial reference; false with the reason in the status.
  bool CreateTable(const std::string& shapefilePath,
                   const QUARLO::Veldra::Selv::SpatialReferencePtr& spatialReference);

  [[nodiscard]] QUARLO::Veldra::GeneralUtility::Status& GetStatus() { return status_; }

 private:
  std::string tablePath_;
  bool open_ = false;
  std::vector<TableFieldDefinition> fields_;
  QUARLO::Veldra::GeneralUtility::Status status_;
};

}  // namespace Editora
