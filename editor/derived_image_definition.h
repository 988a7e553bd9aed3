// The derived image definition file (".DIDef") written from the rows' raster process definitions.
// Not thread-safe: one writer per thread; the list and documents belong to the caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "outside/selvobjects/feature_class.h"
#include "servicemodel/general_utility.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::Hashtable;
using QUARLO::Veldra::GeneralUtility::IStatus;

// One footprint row: field name -> value text; the raster source field holds the absolute path
// of the row's raster process definition.
using DerivedImageList = std::vector<Hashtable>;

class DerivedImageDefinition {
 public:
  // Writes the file from the template "DIDef.XADef" of the common definitions folder, the
  // service definition file and the list. Entries without a (non-blank) raster source, or whose
  // raster process definition cannot be read, contribute nothing; rasters whose derivation method
  // is not one of "S", "T", "D" are left out. Failures: 0x200F (template missing), 0x2015 (the
  // output folder cannot be made), 0x20FF (anything else); false.
  static bool ExportDiDefFile(const DerivedImageList& list, const std::string& serviceDefinition,
                              const std::string& didefPath, IStatus* status,
                              const std::string& rasterSourceField = "RasterSrc");

  // The same with the template's default XML given (the file's content, for tests and hosts that
  // keep the template elsewhere).
  static bool ExportWithTemplate(const DerivedImageList& list, const std::string& templateXml,
                                 const std::string& serviceDefinitionXml,
                                 const std::string& didefPath, IStatus* status,
                                 const std::string& rasterSourceField = "RasterSrc");

  // The raster process definition text with its variables resolved from the entry: when the
  // document has a "Variables" element, every "$(Name)" of an entry's field is replaced by the
  // field's value (XML-escaped).
  [[nodiscard]] static std::string ResolveVariables(const std::string& rpdefXml,
                                                    const Hashtable& entry);
};

// The lists of footprint rows the definition is written from.
class DerivedImageLists {
 public:
  // Turns a row's raster source text into the absolute path of its definition ("" to skip).
  using SourceResolver = std::function<std::string(const QUARLO::Veldra::Selv::IFeature&)>;

  // Rows of the derived rasters: every row whose RasterType is neither "ServiceOverview" nor
  // "DerivedTile" (the selected ones when a selection is given), by LoPS ascending; rows with a
  // blank resolved source are left out.
  static DerivedImageList GetDerivedRastersList(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                                const std::vector<int64_t>* selection,
                                                const std::string& rasterSourceField,
                                                const SourceResolver& resolver, IStatus* status);
  // Rows of a raster type ("DerivedTile", "ServiceOverview", "RPDef", compared without regard to
  // case), or of both "DerivedTile" and "ServiceOverview" for "DerivedImage"; by LoPS ascending.
  // Any other type gives an empty list.
  static DerivedImageList GetDerivedImagesList(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                               const std::vector<int64_t>* selection,
                                               const std::string& rasterType,
                                               const std::string& rasterSourceField,
                                               const SourceResolver& resolver, IStatus* status);
  // The derived rasters list followed by the "DerivedImage" list.
  static DerivedImageList PrepareDerivedImagesList(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                                   const std::vector<int64_t>* selection,
                                                   const std::string& rasterSourceField,
                                                   const SourceResolver& resolver, IStatus* status);
};

}  // namespace Editora
