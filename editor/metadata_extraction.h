// Metadata extraction of the service builder: the footprint table gets the fields of the
// service's footprint table definition, and each raster's metadata fields are filled from its
// raster process definition. Stateless; the caller owns the service and layer (one thread).
#pragma once

#include <string>

#include "outside/selvobjects/feature_layer.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"

namespace Editora {

class MetadataExtraction {
 public:
  static constexpr char kProcessName[] = "ExtractMetaFields";

  // Adds to the footprint class every field of the table definition it lacks; false with the
  // reason in the status when the class refuses one.
  static bool UpdateTableStructure(const TPDefDocument& table,
                                   QUARLO::Veldra::Selv::IFeatureClass& featureClass,
                                   IStatus* status);
  // Fills the row's "Metadata" fields of the table definition from the definition file: each
  // takes the text of the file's first element of the field's name (fields without such an
  // element keep their value). False with the reason when the file does not read.
  static bool UpdateFieldValues(const TPDefDocument& table, QUARLO::Veldra::Selv::IFeature& row,
                                const std::string& definitionFile, IStatus* status);

  // The build step: the footprint layer (the service layer's when none is given) gets the
  // table's fields, then every row (the selected ones when there is a selection) whose raster
  // source is a ".RPDef" file gets its metadata. Rows whose definition does not read keep their
  // values (their reason is appended) and the step still succeeds.
  static bool ExtractMetaFields(ImageService& service, QUARLO::Veldra::Selv::IFeatureLayer* layer,
                                IStatus* status, const LogEventCallback& progress = nullptr);
};

}  // namespace Editora
