// The service definition: property paths, service folder layout and names, the document object.
// Not thread-safe: a document is used by one thread at a time; the name tables are constants.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "servicemodel/general_utility.h"

namespace pugi {
class xml_document;
}

namespace Editora {

// Paths of the service definition, relative to ServiceFolderStructure::DocumentRoot.
struct ServiceProperty {
  static constexpr char Version[] = "Info/Version";
  static constexpr char ServiceKey[] = "Info/ServiceKey";
  static constexpr char CreationDate[] = "Info/ServiceCreationDate";
  static constexpr char CreationTime[] = "Info/ServiceCreationTime";
  static constexpr char StatusId[] = "Info/StatusId";
  static constexpr char StatusMessage[] = "Info/StatusMsg";
  static constexpr char LastUpdate[] = "Info/LastUpdate";
  static constexpr char ServiceName[] = "Definition/Name";
  static constexpr char ServiceTable[] = "Definition/ServiceTable";
  static constexpr char ServiceSrs[] = "Definition/Srs/Prj";
  static constexpr char ServiceDefnNBands[] = "Definition/NBands";
  static constexpr char ServiceDefnBitDepth[] = "Definition/BitDepth";
  static constexpr char ServiceDefnColorSpace[] = "Definition/ColorSpace";
  static constexpr char ServiceDefnPixelType[] = "Definition/PixelType";
  static constexpr char SeamlineShapeSource[] = "Definition/SeamlineShapeSource";
  static constexpr char BoundaryShapeSource[] = "Definition/BoundaryShapeSource";
  static constexpr char ServiceHomeFolder[] = "Definition/HomeFolder";
  static constexpr char RasterSourceFieldName[] = "Definition/RasterSourceField";
  static constexpr char MaxRasterItemsSelected[] = "Definition/MaxRasterItemsSelected";
  static constexpr char ServiceProperties[] = "ServiceProperties";
  static constexpr char ServiceBoundary[] = "ServiceProperties/Footprint";
  static constexpr char ServiceMinPS[] = "ServiceProperties/MinPixelSize";
  static constexpr char ServiceMaxPS[] = "ServiceProperties/MaxPixelSize";
  static constexpr char ServiceDefBasePixelSize[] = "ServiceProperties/BasePixelSize";
  static constexpr char ServiceNBands[] = "ServiceProperties/NBands";
  static constexpr char ServiceBitDepth[] = "ServiceProperties/BitDepth";
  static constexpr char ServicePixelType[] = "ServiceProperties/PixelType";
  static constexpr char ServiceColorSpace[] = "ServiceProperties/ColorSpace";
  static constexpr char ServiceBands[] = "ServiceProperties/Bands";
  static constexpr char GeographicEnvelopeXMin[] = "ServiceProperties/Envelope/XMin";
  static constexpr char GeographicEnvelopeYMin[] = "ServiceProperties/Envelope/YMin";
  static constexpr char GeographicEnvelopeZMin[] = "ServiceProperties/Envelope/ZMin";
  static constexpr char GeographicEnvelopeXMax[] = "ServiceProperties/Envelope/XMax";
  static constexpr char GeographicEnvelopeYMax[] = "ServiceProperties/Envelope/YMax";
  static constexpr char GeographicEnvelopeZMax[] = "ServiceProperties/Envelope/ZMax";
  static constexpr char ServiceEnvelopeXMin[] = "ServiceProperties/ServiceEnvelope/XMin";
  static constexpr char ServiceEnvelopeYMin[] = "ServiceProperties/ServiceEnvelope/YMin";
  static constexpr char ServiceEnvelopeZMin[] = "ServiceProperties/ServiceEnvelope/ZMin";
  static constexpr char ServiceEnvelopeXMax[] = "ServiceProperties/ServiceEnvelope/XMax";
  static constexpr char ServiceEnvelopeYMax[] = "ServiceProperties/ServiceEnvelope/YMax";
  static constexpr char ServiceEnvelopeZMax[] = "ServiceProperties/ServiceEnvelope/ZMax";
  static constexpr char DefaultClientProperties[] = "DefaultClientProperties";
  static constexpr char MosaicMethod[] = "DefaultClientProperties/MosaicMethod";
  static constexpr char ViewPointX[] = "DefaultClientProperties/ViewPointDefShiftX";
  static constexpr char ViewPointY[] = "DefaultClientProperties/ViewPointDefShiftY";
  static constexpr char AvgImageSpacingX[] = "DefaultClientProperties/AvgImageSpacingX";
  static constexpr char AvgImageSpacingY[] = "DefaultClientProperties/AvgImageSpacingY";
  static constexpr char ClientSrs[] = "DefaultClientProperties/Srs/Prj";
  static constexpr char ServiceCreationDate[] = "Metadata/ServiceCreationDate";
  static constexpr char ServiceCreationTime[] = "Metadata/ServiceCreationTime";
  static constexpr char ServiceDefSamplingFactor[] = "ServiceEditorDefaults/SamplingFactor";
  static constexpr char ServiceDefSamplingMethod[] = "ServiceEditorDefaults/SamplingMethod";
  static constexpr char ServiceDefSOSamplingMethod[] =
      "ServiceEditorDefaults/OverviewSamplingMethod";
  static constexpr char ServiceDefFormatName[] = "ServiceEditorDefaults/FormatName";
  static constexpr char ServiceDefCompressionMethod[] = "ServiceEditorDefaults/CompressionMethod";
  static constexpr char ServiceDefCompressionQuality[] = "ServiceEditorDefaults/CompressionQuality";
  static constexpr char ServiceDefInternalTileSize[] = "ServiceEditorDefaults/InternalTileSize";
  static constexpr char ServiceDefOptimumNCols[] = "ServiceEditorDefaults/OptimumNCols";
  static constexpr char ServiceDefOptimumNRows[] = "ServiceEditorDefaults/OptimumNRows";
  static constexpr char ServiceDefOverlapPixels[] = "ServiceEditorDefaults/OverlapPixels";
  static constexpr char ServiceDefDerivedImagesOutputFolder[] =
      "ServiceEditorDefaults/DerivedImagesOutputFolder";
  static constexpr char ServiceDefSkipExistingImages[] = "ServiceEditorDefaults/SkipExistingImages";
  static constexpr char ServiceDefSeamlineType[] = "ServiceEditorDefaults/SeamlineType";
  static constexpr char ServiceDefFeatherWidth[] = "ServiceEditorDefaults/FeatherWidth";
  static constexpr char ServiceDefFeatherWidthUnit[] = "ServiceEditorDefaults/FeatherWidthUnit";
  static constexpr char ServiceDefSeamlineGranularity[] =
      "ServiceEditorDefaults/SeamlineGranularity";
  static constexpr char ServiceDefClipToBoundary[] = "ServiceEditorDefaults/ClipToBoundary";
  static constexpr char ServiceDefCompCellSize[] =
      "ServiceEditorDefaults/Build/ComputePixelSizeRanges";
  static constexpr char ServiceDefDeriveBoundary[] = "ServiceEditorDefaults/Build/DeriveBoundary";
  static constexpr char ServiceDefDeriveImages[] = "ServiceEditorDefaults/Build/DeriveImages";
  static constexpr char ServiceDefViewPointShift[] = "ServiceEditorDefaults/Build/ViewPointShift";
  static constexpr char ServiceDefExtractMetaFields[] =
      "ServiceEditorDefaults/Build/ExtractMetaFields";
  static constexpr char ServiceDefOutputProperties[] =
      "ServiceEditorDefaults/Build/OutputProperties";
  static constexpr char DisplayRotationAngle[] = "DisplayRotationAngle";
  static constexpr char ServiceDefCompileService[] = "ServiceEditorDefaults/Build/CompileService";
  static constexpr char ClientIntAllowedMosaicMethod[] =
      "ClientInterfaceControl/AllowedMosaicMethod";
  static constexpr char ClientPropertiesXDefs[] = "ClientPropertiesXDefs/XADef/Veldra";

  // Every path of the table, in table order.
  [[nodiscard]] static const std::vector<const char*>& All();
};

// Names of the service folder, its files and the installed templates.
struct ServiceFolderStructure {
  static constexpr char DocumentRoot[] = "//Veldra/ImageServiceDefinition";
  static constexpr char FootprintTableDefinition[] =
      "//Veldra/ImageServiceDefinition/FootprintTable/TablePropertiesDefinition";
  static constexpr char SeamlineTableDefinition[] =
      "//Veldra/ImageServiceDefinition/SeamLineTable/TablePropertiesDefinition";
  static constexpr char ServiceFolderExtension[] = ".VelxDef";
  static constexpr char DefinitionFileName[] = "ImageService";
  static constexpr char DefinitionFileExtension[] = ".VelxDef";
  static constexpr char CompiledFileExtension[] = ".VelxCDef";
  static constexpr char FootprintFileName[] = "Footprint.shp";
  static constexpr char SeamlineFileName[] = "Seamline.shp";
  static constexpr char BoundaryFileName[] = "Boundary.shp";
  static constexpr char ProjectionExtension[] = ".prj";
  static constexpr char ScriptsFolderName[] = "Scripts";
  static constexpr char RPDefsFolderName[] = "RPDefs";
  static constexpr char RPDefExtension[] = ".RPDef";
  static constexpr char DerivedImagesFolderSuffix[] = ".DerivedImages";
  static constexpr char ServiceOverviewsFolder[] = "SO";
  static constexpr char DerivedTilesFolder[] = "DT";
  static constexpr char DerivedRastersFolder[] = "DR";
  static constexpr char RasterOverviewsFolder[] = "RO";
  static constexpr char DerivedImageInfoExtension[] = ".DIInfo";
  static constexpr char JP2WorldFileExtension[] = ".j2w";
  static constexpr char CompileScriptName[] = "CompileService.VelxCmd";
  static constexpr char DerivedImageScriptName[] = "DerivedImageGenerator.VelxCmd";
  static constexpr char DerivedImageDefinitionExtension[] = ".DIDef";
  static constexpr char VelxDefTemplate[] = "VelxDef.XADef";
  static constexpr char ServiceEditorTemplate[] = "ServiceEditor.XADef";
  static constexpr char DIDefTemplate[] = "DIDef.XADef";
  static constexpr char DefinitionSourcePattern[] = "VelxDef://{0}";
  static constexpr char CompiledSourcePattern[] = "VelxCDef://{0}";
  static constexpr char DefaultRasterSourceField[] = "RasterSrc";

  // The definition file of a service folder (folder + "\" + "ImageService.VelxDef").
  [[nodiscard]] static std::string DefinitionFile(const std::string& serviceFolder);
  // The home folder: the HomeFolder property when set, else the definition file's folder, made
  // a valid service home folder (no trailing separator, ".VelxDef" when it has no extension).
  [[nodiscard]] static std::string HomeFolder(const std::string& homeFolderProperty,
                                              const std::string& definitionFile);
  // A shapefile path: the property when not blank, else the default name; made absolute against
  // the home folder; the extension set to ".shp".
  [[nodiscard]] static std::string ShapefilePath(const std::string& homeFolder,
                                                 const std::string& property,
                                                 const std::string& defaultName);
  // The default compiled service file: the service folder path with ".VelxCDef" as extension.
  [[nodiscard]] static std::string DefaultCompiledFile(const std::string& homeFolder);
  // The scripts folder of the home folder.
  [[nodiscard]] static std::string ScriptsFolder(const std::string& homeFolder);
  // The home folder's name without extension ("" for a blank folder).
  [[nodiscard]] static std::string HomeFolderName(const std::string& homeFolder);
  // The derived images folder: the property when not blank, else home folder name +
  // ".DerivedImages" beside the home folder; the sub-folder ("SO", "DT", ...) appended.
  [[nodiscard]] static std::string DerivedImagesFolder(const std::string& homeFolder,
                                                       const std::string& property,
                                                       const std::string& subFolder);
  // The side file of a derived image: its extension replaced by ".DIInfo".
  [[nodiscard]] static std::string DerivedImageInfoFile(const std::string& imagePath);
  // True when the absolute path lies in the folder or is the folder ("\\" and "/" alike).
  [[nodiscard]] static bool IsInsideFolder(const std::string& folder,
                                           const std::string& absolutePath);
};

// Read and write access to a service definition by property path (IImageService offers it).
class IServiceDefinitionAccess {
 public:
  virtual ~IServiceDefinitionAccess() = default;
  // The text at the path; "" when the element is missing.
  [[nodiscard]] virtual std::string GetServiceProperty(const std::string& path) = 0;
  virtual bool SetServiceProperty(const std::string& path, const std::string& value) = 0;
};

// The service definition document: open from text or file, texts by property path (relative to
// the document root, missing elements created on write), the whole text, save to a file.
class VelxDefDocument : public IServiceDefinitionAccess {
 public:
  VelxDefDocument();
  ~VelxDefDocument() override;
  VelxDefDocument(const VelxDefDocument&) = delete;
  VelxDefDocument& operator=(const VelxDefDocument&) = delete;

  // A new document holding only the root elements.
  void CreateEmpty();
  // Parses a definition text; false (with the reason in the status) when it does not load or
  // lacks "Veldra/ImageServiceDefinition".
  bool Open(const std::string& xml);
  bool Load(const std::string& path);
  [[nodiscard]] bool IsOpen() const;

  [[nodiscard]] std::string GetServiceProperty(const std::string& path) override;
  // Stores the text unchanged (numbers are converted by the caller); false for a path that is
  // not a simple element path or without an open document.
  bool SetServiceProperty(const std::string& path, const std::string& value) override;
  // Stores a numeric text of the thread's locale in English number form, other texts unchanged.
  bool SetServicePropertyInEnglish(const std::string& path, const std::string& value);
  // Inner XML of an element below the root.
  [[nodiscard]] std::string GetInnerXml(const std::string& path);
  bool SetInnerXml(const std::string& path, const std::string& markup);

  // The whole document text.
  [[nodiscard]] std::string GetXml() const;
  // Writes the document; first stamps "Info/LastUpdate" with today's date when stamp is set.
  bool Save(const std::string& path, bool stamp = true);

  [[nodiscard]] QUARLO::Veldra::GeneralUtility::Status& GetStatus() { return status_; }

 private:
  std::unique_ptr<pugi::xml_document> document_;
  QUARLO::Veldra::GeneralUtility::Status status_;
};

// Field names of a table definition whose kind (property 19) matches (ignoring case); the name
// is property 0. A field is written <Field><Property Index="0">Name</Property>...</Field> below
// "<table definition path>/Fields", in the definition's own order.
[[nodiscard]] std::vector<std::string> GetTableDefinitionFields(const std::string& definitionXml,
                                                                const std::string& tablePath,
                                                                const std::string& kind);

}  // namespace Editora
