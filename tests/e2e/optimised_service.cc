/*
 * Makes test rasters from one formula and composes, as text, the two scripts that turn them into a
 * service and its derived images. PathsIn decides where the service's files lie, so that
 * MakeScript and DeriveScript name the same ones. The order of use is WriteRasters, then running
 * MakeScript's result, then running DeriveScript's; nothing here runs a script itself.
 */
#include "tests/e2e/optimised_service.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/xml/document.h"
#include "tests/e2e/command_script.h"
#include "tests/support/gis/geotiff.h"

namespace QUARLO::Veldra::E2e::OptimisedService {
namespace {

using Platform::Xml::EscapeXmlText;

// "EditService" arguments that set the values of a child of the service definition.
std::string Update(const std::string& xml) {
  // The inner Xml element is escaped so that it travels as the text of the outer one, not as child
  // elements.
  return "<Method>update</Method><XPath>/Veldra/ImageServiceDefinition</XPath><Xml>" +
         EscapeXmlText("<Xml>" + xml + "</Xml>") + "</Xml>";
}

// Asks for the pixel size ranges on each call; MakeScript derives the boundary only in the first,
// before the overviews are defined. Compiling is left to a later command.
std::string Build(bool boundary) {
  return EditorCommand("BuildImageService",
                       std::string("<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges>"
                                   "<DeriveBoundary>") +
                           (boundary ? "True" : "False") +
                           "</DeriveBoundary><OutputProperties>False</OutputProperties>"
                           "<ExtractMetaFields>False</ExtractMetaFields><DeriveImages>False"
                           "</DeriveImages><CompileService>False</CompileService></Build>");
}

}  // namespace

// A plane, so the average over a block of pixels equals the value at its centre. The area is 2256
// by 1136 m; its middle gives 20 + 75 + 30 = 125, and the range of 20 to 230 fits U8.
double Surface(double x, double y) {
  return 20 + 150 * (x - kX0) / kWidth + 60 * (kY0 - y) / kHeight;
}

bool WriteRasters(const std::string& folder, std::vector<std::string>* paths, std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  for (int k = 0; k < kRasters; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/r%03d.tif", k);
    // Rasters run along a row, then down: k = 45 is column 5, row 2, so left is 500560 and top
    // 3999776.
    const double left = kX0 + kStep * (k % kColumns), top = kY0 - kStep * (k / kColumns);
    if (!TestSupport::WriteGeoTiff(folder + name,
                                   {.columns = kSide,
                                    .rows = kSide,
                                    .originX = left,
                                    .originY = top,
                                    .pixelSize = 1,
                                    .srs = kSrs,
                                    .value =
                                        [left, top](int, int x, int y) {
                                          // Sampled at pixel centres. The 112 m step is a whole
                                          // number of pixels, so overlapping rasters share centres
                                          // and hold equal values.
                                          return std::round(Surface(left + x + 0.5, top - y - 0.5));
                                        }},
                                   error)) {
      return false;
    }
    paths->push_back(folder + name);
  }
  return true;
}

Paths PathsIn(const std::string& data) {
  Paths paths;
  paths.home = data + "/Opt.VelxDef";
  paths.definition = paths.home + "/ImageService.VelxDef";
  paths.didef = paths.home + "/Scripts/Opt.DIDef";
  paths.compiled = data + "/Opt.VelxCDef";
  return paths;
}

std::string MakeScript(const std::string& data, const std::string& rasters, bool derivedTiles) {
  const Paths paths = PathsIn(data);
  // FilePath has no extension, while the later load uses the Opt.VelxDef folder of PathsIn, so the
  // name Opt must match in both.
  const std::string parameters =
      "<NewServiceParameters><FilePath>" + data + "/Opt</FilePath><Name>Opt</Name><Srs><Prj>" +
      kSrs +
      "</Prj></Srs><NBands>1</NBands><BitDepth>8</BitDepth><PixelType>U8</PixelType>"
      "<ColorSpace>Gray</ColorSpace></NewServiceParameters>";
  // The order of joining is the order of the commands: the definition is loaded before it is
  // edited, and the limit of 400 leaves room above the 200 rasters.
  std::string commands =
      EditorCommand(
          "NewImageServiceDefinition",
          "<NewServiceParameters>" + EscapeXmlText(parameters) + "</NewServiceParameters>") +
      EditorCommand("LoadImageServiceDefinition",
                    "<ImageServiceFile>" + paths.definition + "</ImageServiceFile>") +
      EditorCommand("EditService", Update("<Definition><MaxRasterItemsSelected>400"
                                          "</MaxRasterItemsSelected></Definition>")) +
      EditorCommand("EditService", Update("<ServiceEditorDefaults><SkipExistingImages>False"
                                          "</SkipExistingImages></ServiceEditorDefaults>")) +
      EditorCommand("AddRaster",
                    "<RasterType>Raster</RasterType><AddDataParameters>"
                    "<AddDataParameters><Sources><Source>" +
                        rasters + "</Source></Sources></AddDataParameters></AddDataParameters>") +
      Build(true) + DefineServiceOverviewsCommand();
  if (derivedTiles) {
    // The 512 m square at 2 m per pixel is 256 pixels wide, enough for two by two tiles of 128
    // pixels.
    commands += EditorCommand(
        "DefineDerivedTiles",
        "<OptimizeOptions><PixelSize>2</PixelSize><OptimumNCols>128</OptimumNCols><OptimumNRows>"
        "128</OptimumNRows><FormatName>TIFF</FormatName><SamplingMethod>Bilinear</SamplingMethod>"
        "<CompressionMethod>None</CompressionMethod><InternalTileSize>128</InternalTileSize>"
        "</OptimizeOptions><Envelope><XMin>" +
            std::to_string(kX0) + "</XMin><YMin>" + std::to_string(kY0 - 512) + "</YMin><XMax>" +
            std::to_string(kX0 + 512) + "</XMax><YMax>" + std::to_string(kY0) +
            "</YMax></Envelope>");
  }
  // The merged tiles' cell size ranges are computed again.
  commands += Build(false) +
              EditorCommand("GenerateDIDef", "<DIDefFile>" + paths.didef + "</DIDefFile>") +
              EditorCommand("CompileImageService",
                            "<CompiledServiceFile>" + paths.compiled + "</CompiledServiceFile>");
  return CommandScript(commands);
}

// Both files named here come from the last two commands of MakeScript's script. Nothing in the
// text is particular to one process, so several can be given the same script.
std::string DeriveScript(const Paths& paths) {
  return "<?xml version=\"1.0\"?>\n<Veldra>\n  <VelxCommand>\n    <Command>\n"
         "      <Handler>quarloVeldra.QvxCompiledImageService</Handler>\n"
         "      <Name>DerivedImageGenerator</Name>\n      <Arguments>\n        <ImageService>"
         "VelxCDef://" +
         paths.compiled + "</ImageService>\n        <DIDefFile>" + paths.didef +
         "</DIDefFile>\n      </Arguments>\n    </Command>\n  </VelxCommand>\n</Veldra>\n";
}

}  // namespace QUARLO::Veldra::E2e::OptimisedService
