// veldra-client: asks a service provider for the image of an area of interest and writes it to a
// GeoTIFF carrying the image's coordinate system and no-data value (or, for a name ending in
// ".raw", the raw pixel-interleaved bytes); lists the provider's services.
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/xml/document.h"
#include "tools/veldra-client/provider_client.h"
#include "utility/string_utils.h"

namespace {

using QUARLO::Veldra::Client::ImageLayout;
using QUARLO::Veldra::Client::ProviderClient;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
using QUARLO::Veldra::Platform::Xml::EscapeXmlText;

// Printed to stdout with exit code 0 for --help, and to stderr after the reason when Refuse
// rejects the command line. The exit codes in its last lines have to stay in step with Fail,
// kExitUsage and kExitNoData.
constexpr char kUsage[] =
    "usage: veldra-client --port PORT --service NAME --aoi XMIN,YMIN,XMAX,YMAX\n"
    "                     (--size COLSxROWS | --res PIXELSIZE) --out FILE [--host HOST]\n"
    "                     [--block BYTES] [--srs SRS] [--mosaic-method METHOD] [--lock IDS]\n"
    "                     [--viewpoint X,Y] [--order-field NAME --order-base VALUE]\n"
    "                     [--sampling METHOD]\n"
    "       veldra-client --port PORT [--host HOST] --info\n"
    "       veldra-client --port PORT [--host HOST] --list\n"
    "       veldra-client --port PORT [--host HOST] --service NAME --items\n"
    "Opens a session on the service, extracts the area of interest and writes the image to FILE\n"
    "(a GeoTIFF with the image's coordinate system and no-data value, or the raw\n"
    "pixel-interleaved bytes when FILE ends in .raw).\n"
    "  --size COLSxROWS      the image size in pixels\n"
    "  --res PIXELSIZE       a pixel size in the area's units instead of --size\n"
    "  --srs SRS             the spatial reference of the area and of the image (\"EPSG:32632\",\n"
    "                        WKT or a PROJ string; never a file or a URL); the service's own\n"
    "                        when not given\n"
    "  --mosaic-method M     Center, Northwest, Nadir, Viewpoint, LockRaster, ByAttribute, ...\n"
    "  --lock IDS            raster ids (separated by ',' or ';') for LockRaster (implied)\n"
    "  --viewpoint X,Y       the point the Viewpoint method orders by (Viewpoint implied), in\n"
    "                        the area's units\n"
    "  --order-field NAME    the attribute the ByAttribute method orders by, nearest to\n"
    "  --order-base VALUE    the base value first (ByAttribute implied; both are needed)\n"
    "  --sampling METHOD     Nearest, Bilinear or Bicubic\n"
    "  --items               the service's rasters, one per line: id, name, kind, pixel size\n"
    "                        range and footprint extent (as many as the service selects at once)\n"
    "  --list                the provider's services, one name per line (asked of the provider\n"
    "                        as the central server does: only from the central server's host)\n"
    "Exit codes: 0 the image was written; 1 a failure; 2 a wrong command line; 3 the image was\n"
    "written, but the area holds no data of the service (every pixel is no data).\n";

// The image was written, but it holds nothing but no data.
constexpr int kExitNoData = 3;

// Exit code of a wrong command line.
constexpr int kExitUsage = 2;

// Returns the exit code, so that a caller can report and leave in one statement: return Fail(...).
// The functions that answer an optional exit code use it the same way.
int Fail(const std::string& text) {
  std::fprintf(stderr, "veldra-client: %s\n", text.c_str());
  return 1;
}

// A wrong command line: what is wrong, then the usage.
int Refuse(const std::string& text) {
  std::fprintf(stderr, "veldra-client: %s\n", text.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// A failed call: a provider that cannot be reached is named by its address.
int FailCall(const ProviderClient& client, const std::string& host, const std::string& port,
             const std::string& error) {
  // RpcFailure tells about the client's last call, so this has to run before another call is made
  // on the same client. A failure the provider itself answered leaves the status at 0 and is
  // reported by its text alone.
  if (client.RpcFailure() == QUARLO::Veldra::Platform::Rpc::kRpcServerUnavailable) {
    return Fail("no provider answers at " + host + ":" + port + " (" + error + ")");
  }
  return Fail(error);
}

// Reads a spatial reference given as text (an EPSG code, WKT, a PROJ string); a file name or a
// URL is never read or fetched. False when the text is none of them.
bool ReadReference(const std::string& text, OGRSpatialReference* reference) {
  // Keeps GDAL from printing its own message for a text that does not parse; the callers report
  // that themselves. Each push needs its pop, or the quiet handler would stay in force for later
  // GDAL calls.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // The limitation options are what switches off file and network access inside SetFromUserInput.
  // Without them a path or a URL given as the reference would be opened.
  const bool read =
      reference->SetFromUserInput(
          text.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) == OGRERR_NONE;
  CPLPopErrorHandler();
  return read;
}

// WKT of a spatial reference text (see ReadReference); empty when it is not one.
std::string WktOf(const std::string& srs) {
  // An empty text is an ordinary case here: the layout's reference is empty when the provider
  // names none and --srs was not given.
  if (srs.empty()) return std::string();
  OGRSpatialReference reference;
  std::string text;
  if (ReadReference(srs, &reference)) {
    char* wkt = nullptr;
    if (reference.exportToWkt(&wkt) == OGRERR_NONE && wkt != nullptr) text = wkt;
    // exportToWkt hands over a string that the caller has to free with CPLFree. The call also
    // covers a failed export, as CPLFree accepts null.
    CPLFree(wkt);
  }
  return text;
}

// Creates the file, sets its georeference and no-data value, then writes all bands in one call.
// The image must hold rows x columns x bands x bytes per sample, pixel-interleaved with the top
// row first; GDAL gets a bare pointer and strides and cannot check the length.
bool WriteGeoTiff(const std::string& path, const ImageLayout& layout,
                  const std::vector<uint8_t>& image, std::string* error) {
  // The drivers have to be registered before GDALGetDriverByName can find GTiff; registering again
  // does no harm.
  GDALAllRegister();
  const GDALDataType type = GDALGetDataTypeByName(layout.dataType.c_str());
  const int bytes = GDALGetDataTypeSizeBytes(type);
  // The strides below come from the size of the named type, so the name and the provider's bit
  // count have to agree. "UInt16" with 16 bits passes (2 * 8 = 16); "Byte" with 1 bit is refused
  // (8 against 1).
  if (type == GDT_Unknown || bytes * 8 != static_cast<int>(layout.bitsPerBand)) {
    *error = "unknown pixel type '" + layout.dataType + "'";
    return false;
  }
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  GDALDatasetH dataset =
      GDALCreate(driver, path.c_str(), static_cast<int>(layout.columns),
                 static_cast<int>(layout.rows), static_cast<int>(layout.bands), type, nullptr);
  if (dataset == nullptr) {
    *error = "cannot create '" + path + "': " + CPLGetLastErrorMsg();
    return false;
  }
  // GDAL's order: left edge, pixel width, row rotation, top edge, column rotation, pixel height.
  // The height is negative because rows run down from yMax. An extent of 0,100,100,200 at 50 x 50
  // pixels gives 0, 2, 0, 200, 0, -2.
  double transform[6] = {layout.xMin, (layout.xMax - layout.xMin) / layout.columns,
                         0.0,         layout.yMax,
                         0.0,         -(layout.yMax - layout.yMin) / layout.rows};
  GDALSetGeoTransform(dataset, transform);
  // A reference that does not read as one leaves the file without a coordinate system; the image
  // is still written.
  const std::string wkt = WktOf(layout.srs);
  if (!wkt.empty()) GDALSetProjection(dataset, wkt.c_str());
  if (layout.hasNoData) {
    // GDAL numbers bands from 1, hence the loop's bounds.
    for (uint32_t b = 1; b <= layout.bands; ++b) {
      (void)GDALSetRasterNoDataValue(GDALGetRasterBand(dataset, static_cast<int>(b)),
                                     layout.noData);
    }
  }
  // Distances in bytes for the interleaved buffer: from pixel to pixel, from line to line (pixel *
  // columns) and from band to band (bytes). With 3 bands of UInt16 and 100 columns they are 6, 600
  // and 2. GSpacing is 64 bits wide, so the line distance of a large image does not overflow.
  const GSpacing pixel = static_cast<GSpacing>(bytes) * layout.bands;
  // The const_cast is there because RasterIO has one buffer parameter for both directions; with
  // GF_Write it reads from the buffer. The null band list stands for bands 1 to layout.bands in
  // order.
  const CPLErr rc = GDALDatasetRasterIOEx(
      dataset, GF_Write, 0, 0, static_cast<int>(layout.columns), static_cast<int>(layout.rows),
      const_cast<uint8_t*>(image.data()), static_cast<int>(layout.columns),
      static_cast<int>(layout.rows), type, static_cast<int>(layout.bands), nullptr, pixel,
      pixel * layout.columns, bytes, nullptr);
  // Closed before rc is looked at, so the handle is released on both paths. Closing is also what
  // writes out the blocks GDAL still holds in its cache.
  GDALClose(dataset);
  if (rc != CE_None) {
    *error = std::string("writing the image failed: ") + CPLGetLastErrorMsg();
    return false;
  }
  return true;
}

// True when every sample of the image is the layout's no-data value.
bool AllNoData(const ImageLayout& layout, const std::vector<uint8_t>& image) {
  // Without a no-data value nothing marks a sample as missing, so the image counts as holding
  // data.
  if (!layout.hasNoData) return false;
  const GDALDataType type = GDALGetDataTypeByName(layout.dataType.c_str());
  const int bytes = GDALGetDataTypeSizeBytes(type);
  if (type == GDT_Unknown || bytes == 0) return false;
  const size_t samples = image.size() / static_cast<size_t>(bytes);
  const bool nan = std::isnan(layout.noData);
  // Samples are converted to double in portions of 65,536, so one comparison serves every pixel
  // type without a second copy of the whole image. 150,000 samples take three rounds: 65,536,
  // 65,536 and 18,928.
  std::vector<double> values(64 * 1024);
  for (size_t at = 0; at < samples; at += values.size()) {
    const size_t count = std::min(values.size(), samples - at);
    GDALCopyWords64(image.data() + at * static_cast<size_t>(bytes), type, bytes, values.data(),
                    GDT_Float64, sizeof(double), static_cast<GPtrDiff_t>(count));
    for (size_t i = 0; i < count; ++i) {
      // NaN compares unequal even to itself, so a NaN no-data value needs its own test. The first
      // sample that differs ends the scan, which keeps the check short for an image with data near
      // its start.
      if (nan ? !std::isnan(values[i]) : values[i] != layout.noData) return false;
    }
  }
  return true;
}

// The extent (XMIN,YMIN,XMAX,YMAX) in the spatial reference `to`, densified along its edges;
// false when either reference is unknown or the extent does not transform.
bool TransformExtent(const std::string& from, const std::string& to, double box[4]) {
  // FromHandle below gives a view of these same objects and takes no ownership, so the two destroy
  // calls at the end are what frees them, on success and on failure.
  OGRSpatialReferenceH source = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH target = OSRNewSpatialReference(nullptr);
  bool done = false;
  if (ReadReference(from, OGRSpatialReference::FromHandle(source)) &&
      ReadReference(to, OGRSpatialReference::FromHandle(target))) {
    // Makes both references take x (or longitude) first, as the box holds it. Otherwise EPSG:4326
    // would expect latitude first and the corners would be swapped. It has to be set before the
    // transformation is created from them.
    OSRSetAxisMappingStrategy(source, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(target, OAMS_TRADITIONAL_GIS_ORDER);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Null when GDAL finds no way between the two references; done then stays false and the box
    // keeps its values.
    OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(source, target);
    if (transform != nullptr) {
      double out[4];
      // The 21 is the number of points added along each edge, since a straight edge can bulge once
      // transformed and the corners alone would miss that. The result goes to a separate array, so
      // box changes only on success.
      done = OCTTransformBounds(transform, box[0], box[1], box[2], box[3], &out[0], &out[1],
                                &out[2], &out[3], 21) != 0;
      if (done) std::copy(out, out + 4, box);
      OCTDestroyCoordinateTransformation(transform);
    }
    CPLPopErrorHandler();
  }
  OSRDestroySpatialReference(source);
  OSRDestroySpatialReference(target);
  return done;
}

// After an image of no data: the service's extent in the area's spatial reference (the service's
// own without --srs), and whether the area lies outside it; an area whose numbers read as degrees
// while the service's do not gets a hint at --srs. Nothing when the service cannot be asked.
void ExplainNoData(ProviderClient& client, const std::string& service, const std::string& srs,
                   const std::vector<double>& area) {
  // Works on a best-effort basis: each failure returns quietly, as the image is already written
  // and its warning printed. The error text is collected because the calls ask for it, and is then
  // dropped.
  std::string metadata, error;
  const std::string info =
      "<Veldra><Client><SessionInfo><ApplicationName>veldra-client</ApplicationName>"
      "</SessionInfo></Client></Veldra>";
  // FetchImage has closed its own session by now, so the same client can open a new one for the
  // metadata.
  if (!client.OpenSession(service, info, &error)) return;
  // The session is closed whether or not the metadata came, so the outcome is kept in asked and
  // tested afterwards.
  const bool asked = client.GetServiceMetadata(&metadata, &error);
  (void)client.CloseSession(&error);
  QUARLO::Veldra::Platform::Xml::Document document;
  if (!asked || !document.LoadXml(metadata)) return;
  double box[4];
  const char* names[] = {"XMin", "YMin", "XMax", "YMax"};
  for (int i = 0; i < 4; ++i) {
    const QUARLO::Veldra::Platform::Xml::Node node =
        document.SelectSingleNode(std::string("/ServiceMetadata/") + names[i]);
    if (node.IsNull()) return;
    // NAN is the fallback for a text that is not a number, so the finite test below catches
    // unreadable and infinite values alike.
    box[i] = StringUtility::toDouble(node.Text(), NAN);
    if (!std::isfinite(box[i])) return;
  }
  const std::string own = document.SelectSingleNode("/ServiceMetadata/Srs").Text();
  // The metadata gives the extent in the service's own reference, while the area is in the one
  // given by --srs. Converting box in place makes the two comparable; without --srs they already
  // share a reference.
  if (!srs.empty() && !TransformExtent(own, srs, box)) return;
  // Both hold xmin, ymin, xmax, ymax. The comparisons are strict, so an area that only touches the
  // service is not called outside: with an area ending at x = 10 and a service starting at 10, 10
  // < 10 is false.
  const bool outside = area[0] > box[2] || area[2] < box[0] || area[1] > box[3] || area[3] < box[1];
  std::fprintf(
      stderr,
      "veldra-client: the service '%s' covers %.10g,%.10g,%.10g,%.10g in the area's spatial "
      "reference (%s)%s\n",
      service.c_str(), box[0], box[1], box[2], box[3],
      srs.empty() ? "the service's own" : srs.c_str(), outside ? "; the area lies outside it" : "");
  // A guess from the numbers alone: x within 180 and y within 90 of zero may be degrees. The hint
  // therefore also asks that the service's own extent fails the test and that the area lies
  // outside it.
  const auto degrees = [](const double* b) {
    return std::fabs(b[0]) <= 180 && std::fabs(b[2]) <= 180 && std::fabs(b[1]) <= 90 &&
           std::fabs(b[3]) <= 90;
  };
  // An area of 7,46,8,47 against a service covering 300000,5000000,400000,5100000 gets the hint;
  // with --srs given, the user has already named the units.
  if (outside && srs.empty() && degrees(area.data()) && !degrees(box)) {
    std::fprintf(stderr, "veldra-client: an area in degrees is asked for with --srs EPSG:4326\n");
  }
}

// A number in its shortest exact form with a dot, whatever the locale.
std::string Dotted(double value) {
  // The shortest form of a double that reads back as the same value takes about two dozen
  // characters, so the buffer has room to spare. to_chars adds no NUL, hence the string built from
  // the two pointers.
  char text[64];
  const auto [end, code] = std::to_chars(text, text + sizeof text, value);
  return code == std::errc() ? std::string(text, end) : std::string("0");
}

// A size text "COLSxROWS" with a negative number in it.
bool HasNegativeSize(const std::string& text) {
  // Looks at the text itself, because the sizes are read as unsigned numbers, where a minus sign
  // can no longer be told. Leading blanks are skipped, so "10x -5" is caught as well as "-5x10".
  for (const std::string& part : StringUtility::tokenize(text, 2, "xX")) {
    const size_t first = part.find_first_not_of(" \t");
    if (first != std::string::npos && part[first] == '-') return true;
  }
  return false;
}

// The command line as given.
struct Arguments {
  // An empty string stands for an option that was not given; the checks further on rely on this,
  // so an option given an empty value counts as absent.
  std::string host = "localhost", port, service, aoi, size, res, out, srs, method, lock, sampling;
  std::string viewpoint, orderField, orderBase;
  // 1 MiB (1,048,576 bytes) per block unless --block says otherwise.
  uint32_t block = 1u << 20;
  bool info = false, list = false, items = false;
};

// The image asked for: the area, its size in pixels and the service properties sent with it.
struct ImageRequest {
  // XMIN, YMIN, XMAX, YMAX in that order. ReadArea makes sure there are four finite values with a
  // positive width and height; later code indexes the vector without asking again.
  std::vector<double> box;
  uint32_t columns = 0, rows = 0;
  std::string properties;
};

// Reads the command line into args; an exit code when the program ends here (--help, a wrong
// option), nothing when it goes on.
std::optional<int> ParseArguments(int argc, char** argv, Arguments* args) {
  // Options are taken from left to right: a repeated one replaces the earlier value, and --help
  // works only if no wrong option comes before it.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--info") {
      args->info = true;
      continue;
    }
    if (a == "--list") {
      args->list = true;
      continue;
    }
    if (a == "--items") {
      args->items = true;
      continue;
    }
    std::string* value = nullptr;
    // --block is a number and has no string in Arguments, so its text lands here and is converted
    // right after it is read.
    std::string blockText;
    const std::pair<const char*, std::string*> valued[] = {{"--host", &args->host},
                                                           {"--port", &args->port},
                                                           {"--service", &args->service},
                                                           {"--aoi", &args->aoi},
                                                           {"--size", &args->size},
                                                           {"--res", &args->res},
                                                           {"--out", &args->out},
                                                           {"--srs", &args->srs},
                                                           {"--mosaic-method", &args->method},
                                                           {"--lock", &args->lock},
                                                           {"--sampling", &args->sampling},
                                                           {"--block", &blockText},
                                                           {"--viewpoint", &args->viewpoint},
                                                           {"--order-field", &args->orderField},
                                                           {"--order-base", &args->orderBase}};
    // Finds the string the option writes to. A new option with a value needs a member in Arguments
    // and a line in the table above; value stays null for a name the table does not hold.
    for (const auto& [name, target] : valued) {
      if (a == name) value = target;
    }
    if (value == nullptr) return Refuse("unknown option '" + a + "'");
    // The next argument is taken as the value whatever it looks like, so an area starting with a
    // minus sign, such as --aoi -5,40,5,50, is not mistaken for an option.
    if (i + 1 >= argc) return Refuse("'" + a + "' needs a value");
    *value = argv[++i];
    // The address tells that this round read --block. A text that is no number falls back to 0 and
    // is refused together with a real 0.
    if (value == &blockText) {
      args->block = StringUtility::toULong(blockText, 0);
      if (args->block == 0) return Fail("--block needs a positive number of bytes");
    }
  }
  return std::nullopt;
}

// The --info, --list and --items paths: their exit code, nothing for an image request.
std::optional<int> RunListing(ProviderClient& client, const Arguments& args, std::string* error) {
  // The first of --info, --list and --items in this order decides; the others are ignored when
  // several are given.
  const std::string& host = args.host;
  const std::string& port = args.port;
  if (args.info) {
    std::string text;
    if (!client.GetProviderInfo("detailed", &text, error)) {
      return FailCall(client, host, port, *error);
    }
    std::printf("%s", text.c_str());
    return 0;
  }
  if (args.list) {
    std::vector<std::string> names;
    if (!client.ListServices(&names, error)) return FailCall(client, host, port, *error);
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (args.items) {
    if (args.service.empty()) return Fail("--items needs --service NAME");
    QUARLO::Veldra::Client::RasterItemList found;
    if (!QUARLO::Veldra::Client::ListRasterItems(client, args.service, &found, error))
      return FailCall(client, host, port, *error);
    std::printf("id\tname\tkind\tpixel size range\textent (xmin,ymin,xmax,ymax)\n");
    // The kind column is the same on every line: band count and pixel type belong to the service,
    // not to the single raster. The pixel sizes are printed as the text they came in, so an
    // unknown one leaves its side of the ".." empty.
    for (const auto& item : found.items) {
      std::printf("%s\t%s\t%u band(s) of %s\t%s..%s\t%s,%s,%s,%s\n", item.id.c_str(),
                  item.name.c_str(), found.bands, found.dataType.c_str(), item.minPixelSize.c_str(),
                  item.maxPixelSize.c_str(), Dotted(item.xMin).c_str(), Dotted(item.yMin).c_str(),
                  Dotted(item.xMax).c_str(), Dotted(item.yMax).c_str());
    }
    return 0;
  }
  return std::nullopt;
}

// The area and the image size (from --size, or from --res over the area): the exit code of a
// wrong one, nothing when both are good.
std::optional<int> ReadArea(const Arguments& args, ImageRequest* request) {
  const std::string& aoi = args.aoi;
  const std::string& size = args.size;
  const std::string& res = args.res;
  // A part that is no number becomes NAN, which the finite test below turns into an error. The
  // area is split before the check for missing options, but looked at only after it.
  request->box = StringUtility::tokenizeToDoubles(aoi, 4, NAN, false, ",");
  const std::vector<double>& box = request->box;
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"--service", &args.service},
        {"--aoi", &aoi},
        {"--out", &args.out}}) {
    if (value->empty()) return Refuse(std::string(name) + " is missing");
  }
  if (box.size() != 4) return Refuse("--aoi '" + aoi + "' is not XMIN,YMIN,XMAX,YMAX");
  // Equal emptiness means that both were given or neither was; both cases are refused.
  if (size.empty() == res.empty()) return Refuse("give one of --size and --res");
  for (double v : box) {
    if (!std::isfinite(v)) return Fail("--aoi needs four numbers: XMIN,YMIN,XMAX,YMAX");
  }
  // A width or height of zero would leave no pixel size to work with, so equal edges are refused
  // as well as swapped ones.
  if (!(box[2] > box[0]) || !(box[3] > box[1])) {
    return Fail("--aoi needs XMAX above XMIN and YMAX above YMIN");
  }
  uint32_t& columns = request->columns;
  uint32_t& rows = request->rows;
  // The two negative cases come first to give a message of their own; further down they would be
  // reported less precisely or not be seen as negative.
  if (!size.empty() && HasNegativeSize(size)) {
    return Fail("--size '" + size + "': an image size cannot be negative");
  }
  if (!res.empty() && StringUtility::toDouble(res, 0.0) < 0) {
    return Fail("--res '" + res + "': a pixel size cannot be negative");
  }
  if (!size.empty()) {
    const std::vector<std::string> dims = StringUtility::tokenize(size, 2, "xX");
    // With any other number of parts, columns and rows keep their 0 and the check below refuses
    // the size, as it does for parts that are not numbers.
    if (dims.size() == 2) {
      columns = StringUtility::toULong(dims[0], 0);
      rows = StringUtility::toULong(dims[1], 0);
    }
    if (columns == 0 || rows == 0) return Fail("--size needs COLSxROWS, both above 0");
  } else {
    const double pixel = StringUtility::toDouble(res, 0.0);
    if (!(pixel > 0) || !std::isfinite(pixel)) return Fail("--res needs a pixel size above 0");
    // The size is rounded to whole pixels while the area stays as given, so the real pixel size
    // can differ from --res. An area of 1000 x 500 at --res 300 gives 3.33 and 1.67, so 3 x 2
    // pixels.
    const double c = std::round((box[2] - box[0]) / pixel),
                 r = std::round((box[3] - box[1]) / pixel);
    // Below 1 the area is less than half a pixel wide or high. The upper bound of 1,000,000 also
    // keeps the casts below in the range of uint32_t, as converting a larger double would be
    // undefined.
    if (c < 1 || r < 1 || c > 1e6 || r > 1e6) {
      return Fail("--res gives an image size that cannot be asked for");
    }
    columns = static_cast<uint32_t>(c);
    rows = static_cast<uint32_t>(r);
  }
  return std::nullopt;
}

// --srs must read as a spatial reference, and every --lock id must name a raster of the service
// (LockRaster implied): the exit code of a wrong one, nothing when they are good.
std::optional<int> CheckSrsAndLock(Arguments* args, std::string* error) {
  const std::string& srs = args->srs;
  const std::string& lock = args->lock;
  const std::string& service = args->service;
  // The WKT serves only as a test here; the text is sent to the provider as the user wrote it.
  if (!srs.empty() && WktOf(srs).empty())
    return Fail("--srs: '" + srs +
                "' is not a spatial reference (an EPSG code such as EPSG:32633, WKT or a PROJ "
                "string; files and URLs are not read)");
  // A method named with --mosaic-method is kept; LockRaster fills in only when there is none.
  if (!lock.empty() && args->method.empty()) args->method = "LockRaster";
  if (!lock.empty()) {
    // Every id must name a raster of the service: an unknown one would give an empty image.
    QUARLO::Veldra::Client::RasterItemList found;
    // A client of its own, with its own session, so that the listing leaves the state of the main
    // client alone.
    ProviderClient lister(args->host, args->port);
    if (!QUARLO::Veldra::Client::ListRasterItems(lister, service, &found, error)) {
      return Fail(*error);
    }
    for (const std::string& id : StringUtility::tokenize(lock, -1, ",;")) {
      // Doubled or trailing separators, as in "12,,15;", leave empty parts that name nothing.
      if (id.empty()) continue;
      // Searching backwards from position 0 tests for a prefix. For a raster "12" both "12" and
      // "12.3" match, while "123" does not, because the dot is part of the prefix.
      const bool known = std::any_of(found.items.begin(), found.items.end(), [&](const auto& item) {
        // "<raster id>" or "<raster id>.<item id>"
        return id == item.id || id.rfind(item.id + ".", 0) == 0;
      });
      if (!known) {
        return Fail("--lock: no raster of service '" + service + "' has the id '" + id +
                    "'; 'veldra-client --port " + args->port + " --service " + service +
                    " --items' lists them");
      }
    }
  }
  return std::nullopt;
}

// The ImageServiceProperties document sent with the request (empty when nothing is asked for);
// a viewpoint or an order attribute implies its mosaic method. The exit code of a wrong option,
// nothing when they are good.
std::optional<int> BuildProperties(Arguments* args, std::string* out) {
  // A reference into args, so an implied method is stored there and the later options see it.
  // LockRaster is set before this function runs, then comes Viewpoint, then ByAttribute: with
  // --lock and --viewpoint together the method is LockRaster, and the point is still sent.
  std::string& method = args->method;
  std::string properties;
  if (!args->viewpoint.empty()) {
    const std::vector<double> point =
        StringUtility::tokenizeToDoubles(args->viewpoint, 2, NAN, false, ",");
    if (point.size() != 2 || !std::isfinite(point[0]) || !std::isfinite(point[1])) {
      return Fail("--viewpoint needs two numbers: X,Y");
    }
    if (method.empty()) method = "Viewpoint";
    properties += "<ViewPointX>" + Dotted(point[0]) + "</ViewPointX><ViewPointY>" +
                  Dotted(point[1]) + "</ViewPointY>";
  }
  // True when exactly one of the two was given.
  if (args->orderField.empty() != args->orderBase.empty()) {
    return Fail("--order-field and --order-base go together: the attribute and its base value");
  }
  if (!args->orderField.empty()) {
    if (method.empty()) method = "ByAttribute";
    // Text from the command line is escaped, since an attribute name or WKT may hold characters
    // such as & or < that would break the document.
    properties += "<TileOrderField>" + EscapeXmlText(args->orderField) +
                  "</TileOrderField><TileOrderBase>" + EscapeXmlText(args->orderBase) +
                  "</TileOrderBase>";
  }
  if (!args->srs.empty()) properties += "<Srs><Prj>" + EscapeXmlText(args->srs) + "</Prj></Srs>";
  if (!method.empty()) properties += "<MosaicMethod>" + EscapeXmlText(method) + "</MosaicMethod>";
  if (!args->lock.empty()) {
    properties += "<LockImageId>" + EscapeXmlText(args->lock) + "</LockImageId>";
  }
  if (!args->sampling.empty()) {
    properties += "<SamplingMethod>" + EscapeXmlText(args->sampling) + "</SamplingMethod>";
  }
  // The outer element is added only around something, so that a request without options stays an
  // empty string, which FetchImage takes as no properties.
  if (!properties.empty()) {
    properties = "<ImageServiceProperties>" + properties + "</ImageServiceProperties>";
  }
  *out = std::move(properties);
  return std::nullopt;
}

// Fetches the image, writes it to --out and reports it: the program's exit code.
int FetchAndWrite(ProviderClient& client, const Arguments& args, const ImageRequest& request,
                  std::string* error) {
  const std::string& out = args.out;
  const std::vector<double>& box = request.box;
  ImageLayout layout;
  std::vector<uint8_t> image;
  if (!client.FetchImage(args.service, request.properties, box[0], box[1], box[2], box[3],
                         request.columns, request.rows, args.block, &layout, &image, error)) {
    return FailCall(client, args.host, args.port, *error);
  }
  // The provider's own statement comes first. Failing that, the image is in the reference it was
  // asked for, so the file can still carry a coordinate system.
  if (layout.srs.empty()) layout.srs = args.srs;
  if (StringUtility::endsWith(out, ".raw", true)) {
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // A stream that failed to open stays failed and ignores the write, so this one test covers
    // both steps.
    if (!file) return Fail("cannot write '" + out + "'");
  } else if (!WriteGeoTiff(out, layout, image, error)) {
    return Fail(*error);
  }
  std::printf("%s: %u x %u pixels, %u band(s) of %s, %zu bytes\n", out.c_str(), layout.columns,
              layout.rows, layout.bands, layout.dataType.c_str(), image.size());
  // Checked after the file is written: the user keeps the image, and exit code 3 lets a script
  // tell this case from a failure. The warning goes to stderr, apart from the report on stdout.
  if (AllNoData(layout, image)) {
    std::fprintf(stderr,
                 "veldra-client: warning: the area holds no data of service '%s'; the image is "
                 "written as no data\n",
                 args.service.c_str());
    ExplainNoData(client, args.service, args.srs, box);
    return kExitNoData;
  }
  return 0;
}

}  // namespace

// Each step answers an exit code when the program ends there and nothing when it goes on. The
// listings come before ReadArea because they need no area or output file. CheckSrsAndLock has to
// run before BuildProperties, which sends the mosaic method that --lock may have set in args.
int main(int argc, char** argv) {
  Arguments args;
  if (const std::optional<int> code = ParseArguments(argc, argv, &args)) return *code;
  if (args.port.empty()) return Refuse("--port is missing");
  ProviderClient client(args.host, args.port);
  std::string error;
  if (const std::optional<int> code = RunListing(client, args, &error)) return *code;
  ImageRequest request;
  if (const std::optional<int> code = ReadArea(args, &request)) return *code;
  if (const std::optional<int> code = CheckSrsAndLock(&args, &error)) return *code;
  if (const std::optional<int> code = BuildProperties(&args, &request.properties)) return *code;
  return FetchAndWrite(client, args, request, &error);
}
