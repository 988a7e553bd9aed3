// Filled rasters and service definitions made with the editor's model.
#include "mosaic/tests/definition_builder.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "editor/metadata_extraction.h"
#include "editor/service_editor_workspace.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"

namespace QUARLO::Veldra::MosaicTesting {
namespace {

namespace fs = std::filesystem;

// Stores the message when the caller gave a place for it and always returns false, so a failing
// step can report and leave in one return statement. With a null error the text is dropped and
// only the false remains.
bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

// Only the origin, the pixel width and the pixel height are taken from the geotransform; its two
// rotation terms are not read, so the raster comes out north-up. The height is negated because
// geotransforms count rows downwards: a sixth term of -10 becomes a pixelHeight of 10.
bool WriteRaster(const RasterSpec& spec, std::string* error) {
  TestSupport::GeoTiff tiff;
  tiff.columns = spec.columns;
  tiff.rows = spec.rows;
  tiff.bands = spec.bands;
  tiff.type = spec.type;
  tiff.originX = spec.geoTransform[0];
  tiff.originY = spec.geoTransform[3];
  tiff.pixelSize = spec.geoTransform[1];
  tiff.pixelHeight = -spec.geoTransform[5];
  tiff.srs = spec.srs;
  if (spec.withNoData) tiff.noData = spec.noData;
  const double value = spec.value;
  // A texture takes precedence over the constant. The fallback captures a copy of the value and
  // ignores its three arguments, so the band is filled evenly.
  tiff.value = spec.texture ? spec.texture : [value](int, int, int) { return value; };
  tiff.creationOptions = {"TILED=YES"};
  if (!TestSupport::WriteGeoTiff(spec.path, tiff, error)) return false;
  if (spec.date.empty()) return true;
  // The date goes in on a second pass over the finished file: GDAL maps this metadata item to the
  // TIFF date tag, and closing the dataset writes it out. A spec without a date has already
  // returned above.
  GDALDatasetH ds = GDALOpen(spec.path.c_str(), GA_Update);
  if (ds == nullptr) return Fail(error, "cannot reopen " + spec.path);
  GDALSetMetadataItem(ds, "TIFFTAG_DATETIME", spec.date.c_str(), nullptr);
  GDALClose(ds);
  return true;
}

// Writes a single-band byte scene that is placed by rational polynomial coefficients alone, with
// no geotransform. Its pixels are a dark background of 40 with bright 3 x 3 marks at regular
// steps.
bool WriteRpcScene(const SceneSpec& spec, std::string* error) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), spec.path.c_str(), spec.columns,
                               spec.rows, 1, GDT_Byte, nullptr);
  if (ds == nullptr) return Fail(error, "cannot create " + spec.path);
  // Normalised sample = L + hs * H + small cross terms; line = -P + a little of L and H.
  const double sampScale = spec.columns / 2.0, lineScale = spec.rows / 2.0;
  // The ground scales match the pixel scales, so a normalised offset of 1 is half the scene on
  // both sides. With 400 columns and 0.00001 degrees per pixel, sampScale is 200 and longScale
  // 0.002.
  const double longScale = spec.degrees * sampScale, latScale = spec.degrees * lineScale;
  // For a heightShift of 0.1 and a sampScale of 200, hs is 0.25. A rise of 100 metres is then a
  // normalised height of 0.2, which moves the sample by 0.05 * 200 = 10 pixels.
  const double heightScale = 500;
  // A metre of height moves the sample by heightShift pixels: hs * sampScale / heightScale.
  const double hs = spec.heightShift * heightScale / sampScale;
  // Pads the given terms with zeros to the 20 an RPC polynomial has and joins them with single
  // spaces, so callers list terms only up to the last one that is not zero.
  auto coefficients = [](std::vector<double> values) {
    values.resize(20, 0.0);
    std::string text;
    char number[32];
    for (double v : values) {
      std::snprintf(number, sizeof(number), "%.12g", v);
      text += (text.empty() ? "" : " ") + std::string(number);
    }
    return text;
  };
  char** list = nullptr;
  // The list may move as it grows, so the returned pointer has to replace the old one after each
  // call.
  auto set = [&](const char* key, double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.12g", value);
    list = CSLSetNameValue(list, key, text);
  };
  set("LINE_OFF", spec.rows / 2.0 - 0.5);
  set("SAMP_OFF", spec.columns / 2.0 - 0.5);
  set("LAT_OFF", spec.lat);
  set("LONG_OFF", spec.lon);
  set("HEIGHT_OFF", spec.heightOffset);
  set("LINE_SCALE", lineScale);
  set("SAMP_SCALE", sampScale);
  set("LAT_SCALE", latScale);
  set("LONG_SCALE", longScale);
  set("HEIGHT_SCALE", heightScale);
  // Terms: 1, L, P, H, LP, LH, PH, L2, P2, H2, ...
  list = CSLSetNameValue(list, "SAMP_NUM_COEFF",
                         coefficients({0, 1, 0.03, hs, 0.01, 0, 0, 0.004}).c_str());
  // A denominator of constant 1 leaves the sample a plain polynomial; the line gets the same
  // below.
  list = CSLSetNameValue(list, "SAMP_DEN_COEFF", coefficients({1}).c_str());
  // The -1 on latitude makes rows increase southwards. Height also moves the line, by a quarter of
  // the normalised sample shift: in a 400 x 400 scene, where 100 metres move the sample 10 pixels,
  // the line moves 2.5.
  list = CSLSetNameValue(list, "LINE_NUM_COEFF",
                         coefficients({0, -0.02, -1, hs / 4, 0, 0, 0, 0, 0.003}).c_str());
  list = CSLSetNameValue(list, "LINE_DEN_COEFF", coefficients({1}).c_str());
  // GDAL copies the list into the dataset, which is why it is destroyed here by this function.
  GDALSetMetadata(ds, list, "RPC");
  CSLDestroy(list);
  std::vector<uint8_t> pixels(static_cast<size_t>(spec.columns) * spec.rows, 40);
  // A spacing of 20 puts mark centres at 10, 30, 50 and so on. The loop bounds keep the row and
  // column after a centre inside the raster; the ones before it are inside as long as spacing is
  // at least 2.
  for (int r = spec.spacing / 2; r + 1 < spec.rows; r += spec.spacing) {
    for (int c = spec.spacing / 2; c + 1 < spec.columns; c += spec.spacing) {
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          pixels[static_cast<size_t>(r + dr) * spec.columns + c + dc] = 250;
    }
  }
  const bool ok = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, spec.columns, spec.rows,
                               pixels.data(), spec.columns, spec.rows, GDT_Byte, 0, 0) == CE_None;
  GDALClose(ds);
  return ok || Fail(error, "cannot write " + spec.path);
}

// The heights are a formula of ground position rather than of row and column, so rasters with
// other origins or pixel sizes in the same reference sample the same surface. They stay within
// relief of base.
bool WriteElevation(const ElevationSpec& spec, std::string* error) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), spec.path.c_str(), spec.columns,
                               spec.rows, 1, GDT_Float32, nullptr);
  if (ds == nullptr) return Fail(error, "cannot create " + spec.path);
  double gt[6] = {spec.x0, spec.pixel, 0, spec.y0, 0, -spec.pixel};
  GDALSetGeoTransform(ds, gt);
  GDALSetProjection(ds, TestSupport::SrsWkt(spec.srs).c_str());
  std::vector<float> z(static_cast<size_t>(spec.columns) * spec.rows);
  for (int r = 0; r < spec.rows; ++r) {
    for (int c = 0; c < spec.columns; ++c) {
      // Heights are taken at pixel centres: with x0 at 1000 and a pixel of 10, column 0 is
      // evaluated at x = 1005.
      const double x = spec.x0 + (c + 0.5) * spec.pixel, y = spec.y0 - (r + 0.5) * spec.pixel;
      z[static_cast<size_t>(r) * spec.columns + c] =
          static_cast<float>(spec.base + spec.relief * std::sin(x / 700) * std::cos(y / 900));
    }
  }
  const bool ok = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, spec.columns, spec.rows,
                               z.data(), spec.columns, spec.rows, GDT_Float32, 0, 0) == CE_None;
  GDALClose(ds);
  return ok || Fail(error, "cannot write " + spec.path);
}

std::string ProjectionOf(const std::string& srs) {
  return Selv::SrsUtility::ToString(Selv::CreateSpatialReference(srs));
}

// Transforms x and y in place. When no transformation can be made between the two references, they
// are left as they were and the result is false.
bool Project(const std::string& from, const std::string& to, double& x, double& y) {
  OGRSpatialReferenceH a = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH b = OSRNewSpatialReference(nullptr);
  OSRSetFromUserInput(a, from.c_str());
  OSRSetFromUserInput(b, to.c_str());
  // Without this, GDAL would follow the authority's axis order and expect latitude first for
  // references such as EPSG:4326. It has to precede the making of the transformation, which takes
  // its own copies of the references.
  OSRSetAxisMappingStrategy(a, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(b, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(a, b);
  const bool done = t != nullptr && OCTTransform(t, 1, &x, &y, nullptr) != 0;
  if (t != nullptr) OCTDestroyCoordinateTransformation(t);
  OSRDestroySpatialReference(a);
  OSRDestroySpatialReference(b);
  return done;
}

// An existing folder is no error and existing templates are overwritten, so the same home can be
// installed again. The home is switched over only after the templates are all in place.
bool InstallTemplates(const std::string& home, std::string* error) {
  std::error_code failed;
  fs::create_directories(fs::path(home) / "XADefs", failed);
  if (failed) return Fail(error, "cannot make " + home + "/XADefs");
  for (const char* name : {"VelxDef.XADef", "ServiceEditor.XADef", "DIDef.XADef"}) {
    fs::copy_file(TestSupport::SourcePath(std::string("editor/xadefs/") + name),
                  fs::path(home) / "XADefs" / name, fs::copy_options::overwrite_existing, failed);
    if (failed) return Fail(error, std::string("cannot copy the template ") + name);
  }
  return TestSupport::SetInstallHome(home + "/", error);
}

DefinitionBuilder::DefinitionBuilder() = default;

// Covers builders that failed or were never finished. The service came from the group, so it is
// let go before the group closes; after a successful Finish both are null and nothing happens
// here.
DefinitionBuilder::~DefinitionBuilder() {
  service_.reset();
  if (group_) (void)group_->Close();
}

// Has to succeed before AddRasters, Set or Finish is called, since they use service_ without
// checking it.
bool DefinitionBuilder::Create(const std::string& folder, const std::string& name,
                               const std::string& srs, int bands, const std::string& pixelType,
                               std::string* error) {
  auto workspace = Editora::ServiceEditorWorkspace::Create();
  const int bits = pixelType == "U8" ? 8 : pixelType == "U16" ? 16 : 32;
  const std::string parameters =
      "<Root><NewServiceParameters><FilePath>" + folder + "/" + name + "</FilePath><Name>" + name +
      "</Name><Srs><Prj>" + ProjectionOf(srs) + "</Prj></Srs><NBands>" + std::to_string(bands) +
      "</NBands><BitDepth>" + std::to_string(bits) + "</BitDepth><PixelType>" + pixelType +
      "</PixelType><ColorSpace>" + (bands >= 3 ? "RGB" : "Gray") +
      "</ColorSpace></NewServiceParameters></Root>";
  // definitionPath_ is handed over to be filled in; the folder and the reopening through the group
  // below both rely on it.
  if (!workspace->CreateService(parameters, definitionPath_)) {
    return Fail(error, workspace->GetStatus().ToTextString());
  }
  workspace.reset();
  folder_ = fs::path(definitionPath_).parent_path().string();
  group_ = Editora::CreateWorkspaceGroupLayer();
  if (!group_->AddService(definitionPath_)) return Fail(error, group_->GetStatus().ToTextString());
  service_ = group_->ImageService();
  if (!service_) return Fail(error, "the created service did not open");
  // What a published service carries: its client interface and metadata sections.
  for (const auto& [path, value] : std::vector<std::pair<std::string, std::string>>{
           {"ClientInterfaceControl/MaxNCols", "4096"},
           {"ClientInterfaceControl/MaxNRows", "4096"},
           {"ClientInterfaceControl/AllowedMosaicMethod",
            "Center;Northwest;Nadir;LockRaster;ByAttribute;Viewpoint;Seamline"},
           {"DefaultClientProperties/MosaicMethod", "Center"},
           {"Definition/MaxRasterItemsSelected", "200"},
           {"Metadata/Title", name}}) {
    if (!Set(path, value, error)) return false;
  }
  return true;
}

// May be called repeatedly between Create and Finish; metadata fields are extracted from the
// service after each successful addition.
bool DefinitionBuilder::AddRasters(const std::vector<std::string>& rasters, const std::string& type,
                                   const std::map<std::string, std::string>& generatorProperties,
                                   std::string* error) {
  auto generator = RPDefGenerator::RPDefGeneratorFactory().GetGenerator(type);
  if (!generator) return Fail(error, "no generator of the type " + type);
  for (const auto& [name, value] : generatorProperties) (void)generator->SetProperty(name, value);
  std::vector<Editora::RasterEntry> entries;
  for (const std::string& raster : rasters) entries.push_back({raster, true, "", "", {}});
  // A failed generation returns here only if an entry says why. Otherwise the entries still go to
  // AddRaster, whose result then decides.
  if (!generator->Generate(entries)) {
    for (const auto& entry : entries) {
      if (!entry.Status.empty()) return Fail(error, entry.Status);
    }
  }
  // Anything but 1 counts as failure, and the message joins the service's status with the reason
  // of each raster left out.
  if (service_->AddRaster(&entries) != 1) {
    std::string why = service_->GetStatus().ToTextString();
    for (const auto& entry : service_->UnAddedRasters()) why += "\n" + entry.Status;
    return Fail(error, why);
  }
  // The extraction takes the editor's concrete service, while service_ is held through its
  // interface.
  auto* concrete = dynamic_cast<Editora::ImageService*>(service_.get());
  if (concrete == nullptr) return Fail(error, "the service is not the editor's");
  QUARLO::Veldra::GeneralUtility::Status status;
  if (!Editora::MetadataExtraction::ExtractMetaFields(*concrete, nullptr, &status)) {
    return Fail(error, status.ToTextString());
  }
  return true;
}

bool DefinitionBuilder::Set(const std::string& path, const std::string& value, std::string* error) {
  if (!service_->SetServiceProperty(path, value)) return Fail(error, "cannot set " + path);
  return true;
}

// If saving fails, service and group stay open for the destructor to release. After success both
// are gone, so Create must come before further changes.
bool DefinitionBuilder::Finish(std::string* error) {
  if (!service_->SaveServiceDefinition()) return Fail(error, service_->GetStatus().ToTextString());
  service_.reset();
  (void)group_->Close();
  group_.reset();
  return true;
}

}  // namespace QUARLO::Veldra::MosaicTesting
