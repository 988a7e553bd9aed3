/*
 * Keeps the editor's message texts under dotted keys and turns them into finished text. Message
 * looks a key up through ResMan, which reads a hash map filled from the constant table, and
 * FormatText then replaces placeholders such as {0} or {1:F1} with arguments rendered by
 * FormatOne. The map is built once, on the first lookup, and is only read after that. Unknown keys
 * and placeholders that cannot be filled raise no error: the first give empty text, the second
 * stay in the output as written.
 */
#include "servicemodel/editor_messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace Editora {

namespace {

// Plain pointers to string literals let the whole table be constexpr, with no work at program
// start. The std::string copies are made only when Table() fills the map.
struct Entry {
  // The lookup is exact and case-sensitive. Keys should be unique: the map keeps the first text
  // given for a key and silently drops a later one.
  const char* key;
  // Usually a pattern with numbered placeholders for FormatText. Some entries are printf patterns
  // instead, such as "SummaryCompile|%s|%0.3lf"; having no braces, they come back from FormatText
  // unchanged and still need a printf-style call to be filled in.
  const char* text;
};

// The message table "ServiceEditorCore".
constexpr Entry kTable[] = {
    {"SelvUtility.AddFeatureGeometryFailed", "Failed to add the feature geometry. Invalid shape."},
    {"SelvUtility.EmptyBoundaryGml",
     "The Service Boundary Gml does not exist in the VelxDef file. Use 'Build' option to create "
     "the service boundary."},
    {"SelvUtility.EmptyFeatureClass", "Failed to open the Shapefile. '{0}'"},
    {"SelvUtility.InvalidAttributeTable", "Could not retrieve the attributes from the hashtable."},
    {"SelvUtility.InvalidTable", "The table is null."},
    {"SelvUtility.NoJoinsPerformed", "No joins performed."},
    {"SelvUtility.NullGeometry", "The geometry is null."},
    {"SelvUtility.SaveFeatureToDBFailed", "Save feature to db failed."},
    {"SelvUtility.UpdateRowsWithValuesFailed",
     "Could not update the layer. The layer is either corrupt or locked by some other "
     "application."},
    {"ClientTester.CreateClientObject", "Could not create the client object. (COM error: {0})."},
    {"ClientTester.FatalError", "Unknown fatal error occured in '{0}'."},
    {"ClientTester.InitClientObject", "Could not initialize the client object."},
    {"ClientTester.InitClientObjectCom",
     "Could not initialize the client object. (COM error: {0})."},
    {"ClientTester.NoAoiFile",
     "Could not open AOI file '{0}'. Please ensure that the file exists and that you have read "
     "privileges to it."},
    {"ClientTester.NoAoiUsingEnvelope",
     "The AOI file was not provided; this test will use service envelope."},
    {"ClientTester.NoArguments",
     "No arguments available from VelxCommand. This is possibly caused by a badly formed "
     "VelxCommand script."},
    {"ClientTester.NoClientObjectCLSID",
     "Could not obtain class-id using client object's prog-id '{0}'. Try this again after "
     "reinstalling the product."},
    {"ClientTester.OpenAoiFile", "Open aoi file."},
    {"ClientTester.OpenImageService",
     "Could not open the image service '{0}'. Please make sure that the name is not misspelt and "
     "you have access to it."},
    {"ClientTester.ThroughputReport",
     "Test Description: '{0}'; Observed performance: {1:F3} requests per second; Errors: {2:F2} %"},
    {"ClientTester.WaitForInit", "Please wait while {0} client connections are established..."},
    {"ClientTester.WaitForRun", "Executing requests; please wait for {0} seconds..."},
    {"ImageService.AddFeatureGeometryFailed", "Add feature geometry failed."},
    {"ImageService.AddRasterTimeSummary.Log",
     "SummaryAddRPDefs|%lu|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf"},
    {"ImageService.AddSeamlineFeatureGeometryFailed", "Add seamline feature geometry failed."},
    {"ImageService.Build.Log",
     "SummaryBuild|%lu|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf"},
    {"ImageService.Compile.Log", "SummaryCompile|%s|%0.3lf"},
    {"ImageService.CreateBoundaryShapeFileFailed",
     "Failed to create the boundary shapefile '{0}'."},
    {"ImageService.CreateInstanceFailed", "Could not create an instance of the object '{0}'."},
    {"ImageService.EmptyGeneratedRPDefXml", "Could not add Raster '{0}'. "},
    {"ImageService.EmptyRPDefFilePath", "Could not Add Raster as the Rpdef filepath was empty."},
    {"ImageService.EmptyRPDefOutputFolder", "Empty rp def output folder."},
    {"ImageService.EmptyServiceSrs", "Spatial Reference System not defined for the service."},
    {"ImageService.EmptyServiceSrs.Details",
     "Please use 'Service Properties' dialog to set the SRS of the service."},
    {"ImageService.FailedToCalculateSpatialIndex", "Failed to calculate the spatial index."},
    {"ImageService.FailedToGetTransformedFootprint", "Could not add Raster '{0}'. "},
    {"ImageService.FillFieldInfoFailed", "Fill field info failed."},
    {"ImageService.FootprintFileNotFound",
     "The service table specified does not exist. Please check: '{0}'."},
    {"ImageService.InitVelxDefImageServiceFailed",
     "Could not intialize the current service '{0}' to the VelxDefClient."},
    {"ImageService.InvalidAddRasterParXml", "Invalid add raster par xml."},
    {"ImageService.InvalidSeamlineTPdefDoc",
     "Failed to create the seamline shapefile. The Seamline Table Properties Definition object "
     "does not exist."},
    {"ImageService.LoadAssemblyFailed", "Could not load assembly '{0}'."},
    {"ImageService.LoadAssemblyFailed.Details", "Assembly '{0}' failed on load."},
    {"ImageService.MosaicShapeNotAdded", "Mosaic shape not added."},
    {"ImageService.NotInitialized", "Initialized the object before performing this operation."},
    {"ImageService.ProjectEnvelopeToGeoCoordFailed",
     "Unable to compute service extents. Could not project the service envelope into WGS 84."},
    {"ImageService.ProjectToGeoCoordFailed",
     "Unable to compute service extents. Could not project the service boundary into WGS 84."},
    {"ImageService.ProjectToGeoCoordFailed.Details",
     "The service extents will now be computed by projecting the service envelope into WGS84."},
    {"ImageService.RPDefEntryNotEnabled", "Could not add Raster '{0}'."},
    {"ImageService.RPDefValidatorInitFailed", "Could not initialize the RPDef Validator object."},
    {"ImageService.RasterNotAdded", "Raster not added."},
    {"ImageService.Report.EmptyRasterType", "Report."},
    {"ImageService.Report.EmptyTPDef", "Report."},
    {"ImageService.SaveCompiledServiceFailed",
     "Could not save the current ImageService as a compiled service at '{0}'."},
    {"ImageService.TpdefInitFailed", "Failed to initialize the TPDef document object."},
    {"ImageService.ValidateRPDefFailed", "Validation failed on the Raster Dataset '{0}'."},
    {"ImageService.ValidateRPDefFailed.Details",
     "Validate rp def failed: please check the log for more information."},
    {"ImageService.XadefNotFound.Details",
     "The ImageService definition file does not exist. Please check if the all the components are "
     "installed correctly."},
    {"Mosaic.InvalidSelectedFeatureCursor", "Invalid selected feature cursor."},
    {"MosaicManager.InvalidSLG", "Invalid slg."},
    {"Optimizer.AoiUnionError", "Aoi union error."},
    {"Optimizer.ConvertGridToPolygon", "Convert grid to polygon."},
    {"Optimizer.EmptyBoundaryEnvelope", "Empty boundary envelope."},
    {"Optimizer.EmptyDerivedRasterOptions", "Empty derived raster options."},
    {"Optimizer.EmptyDerivedTileOptions", "Empty derived tile options."},
    {"Optimizer.EmptyMinPSFactor", "Empty min ps factor."},
    {"Optimizer.EmptyPixelSize", "Empty pixel size."},
    {"Optimizer.GenerateDerivedRastersFailed", "Generate derived rasters failed."},
    {"Optimizer.GenerateGridFailed", "Generate grid failed."},
    {"Optimizer.GetSelectionFailed", "Get selection failed."},
    {"Optimizer.InvalidAoi", "Invalid aoi."},
    {"Optimizer.InvalidAoiEnvelope", "Invalid aoi envelope."},
    {"Optimizer.InvalidDerivedRasterOptions", "Invalid derived raster options."},
    {"Optimizer.InvalidDerivedTileOptions", "Invalid derived tile options."},
    {"Optimizer.NoAoiDefined", "No aoi defined."},
    {"Optimizer.NoDerivedImagesExist.Log", "No {0} found."},
    {"Optimizer.NoDerivedRasterCreated", "No derived raster created."},
    {"Optimizer.NoDerivedRasterCreated.Details",
     "No derived raster created: please check the log for more information."},
    {"Optimizer.NumDerivedImagesExist.Log", "{0} {1} found."},
    {"Optimizer.ProjectionFailed", "Projection failed."},
    {"Optimizer.RemoveRasterFailed", "Remove raster failed."},
    {"Optimizer.TileIntersectionNull", "Tile intersection null."},
    {"RasterEditor.InvalidSelectedFeatureCursor",
     "Failed to get selected records. Null feature cursor returned."},
    {"RasterEditor.NoSelectedRecords", "No records selected."},
    {"RasterEditor.NoSelectedRecords.Details",
     "No selected records: please check the log for more information."},
    {"RasterEditor.NullFeature", "The current feature is empty. "},
    {"RasterEditor.NullRasterType",
     "Null raster type. Please select a raster type before performing this action."},
    {"ServiceBuilder.BoundaryAsEnvelope",
     "WARNING: Unable to find the union of the footprint shapes. The boundary generated will be "
     "the extent of the footprint layer."},
    {"ServiceBuilder.BuildComplete.Log", "Build completed with {0} errors."},
    {"ServiceBuilder.BuildStart.Log", "Build process started... "},
    {"ServiceBuilder.CannotGenerateHistogram",
     "WARNING: Unable to generate histogram for the current service. Optimize the service by "
     "generating overviews and try computing output properties again. "},
    {"ServiceBuilder.Compile.VelxCmd",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Veldra>\n  <VelxCommand>\n    <Command>\n      "
     "<Handler>Editora.ServiceEditorCmdHandler</Handler>\n      "
     "<Name>LoadImageServiceDefinition</Name>\n      <Description>Loading the image service "
     "definition</Description>\n      <Arguments>\n        "
     "<ImageServiceFile>{0}</ImageServiceFile>\n      </Arguments>\n    </Command>\n    "
     "<Command>\n      <Handler>Editora.ServiceEditorCmdHandler</Handler>\n      "
     "<Name>CompileImageService</Name>\n      <Description>Compiling the Service.</Description>\n  "
     "    <Arguments>\n        <CompiledServiceFile>{1}</CompiledServiceFile>\n      "
     "</Arguments>\n    </Command>\n  </VelxCommand>\n</Veldra>\n"},
    {"ServiceBuilder.CompileService.Log", "Compiling the service..."},
    {"ServiceBuilder.CompileServiceFailure", "The compiling service process was unsuccessful."},
    {"ServiceBuilder.CompileServiceSkipped", "Compile service skipped."},
    {"ServiceBuilder.CompileServiceTime.Log", "Compile service time..."},
    {"ServiceBuilder.ComputeBoundaryTime.Log",
     "Time taken for generating service boundary: {0:F1} s"},
    {"ServiceBuilder.ComputeCellSizeTime.Log", "Time taken for computing pixel sizes: {0:F1} s"},
    {"ServiceBuilder.ComputeFootprintFailed",
     "The footprint computation process was unsuccessful. {0} out of {1} footprints could not be "
     "computed."},
    {"ServiceBuilder.ComputeOutputPropertiesTime.Log",
     "Time taken for computing output properties: {0:F1} s"},
    {"ServiceBuilder.ComputeViewpointShift.Log",
     "Time taken for computing default average image spacing: {0:F1} s"},
    {"ServiceBuilder.DerivoFailedImages.Log", "Derivo failed images..."},
    {"ServiceBuilder.DerivoFailure.Log", "The service optimization process was unsuccessful."},
    {"ServiceBuilder.DerivoSuccess.Log", "Derivo success..."},
    {"ServiceBuilder.DerivedImageFailure.Log", "Derived image failure..."},
    {"ServiceBuilder.DerivedImageGenerator.VelxCmd",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Veldra>\n  <VelxCommand>\n    <Command>\n      "
     "<Handler>quarloVeldra.QvxCompiledImageService</Handler>\n      "
     "<Name>DerivedImageGenerator</Name>\n      <Arguments>\n        "
     "<ImageService>{0}</ImageService>\n        <DIDefFile>{1}</DIDefFile>\n      </Arguments>\n   "
     " </Command>\n  </VelxCommand>\n</Veldra>\n"},
    {"ServiceBuilder.EmptyBuildOptions", "Empty build options."},
    {"ServiceBuilder.EmptyDIList", "No rasters got selected for generating the derived images."},
    {"ServiceBuilder.EmptyRasterSource", "Empty raster source."},
    {"ServiceBuilder.ExportAsDIDef.Log", "Exporting derived image definition file..."},
    {"ServiceBuilder.ExtractMetadataTime.Log", "Time taken for extracting metadata: {0:F1} s"},
    {"ServiceBuilder.GenerateHistogramFailed",
     "Generating histogram for this service is not successful."},
    {"ServiceBuilder.VelxCmdFailed", "Unable to run VelxCommand.exe to generate derived images."},
    {"ServiceBuilder.VelxCommandExe.CommandLine", "\"%s\" --%s=%s --%s=%s --%s=%s --%s=True"},
    {"ServiceBuilder.InvalidRPDefFile", "Invalid rp def file."},
    {"ServiceBuilder.NoRastersFound", "No features found in the service table."},
    {"ServiceBuilder.NoRecordsForBoundary", "No records for boundary."},
    {"ServiceBuilder.RPDefVariablesNotSet", "Rp def variables not set."},
    {"ServiceBuilder.RecordCount.Log", "{0} of {1} raster datasets done."},
    {"ServiceBuilder.RunDerivo.Log", "Generating derived images..."},
    {"ServiceBuilder.ServiceEnvFailed", "Unable to update the service envelope."},
    {"ServiceBuilder.ShapeShrink.Log", "Time taken for shrinking rasters: {0:F1} s"},
    {"ServiceBuilder.ShapeShrinkFailed", "Shrink process failed for some of the rasters."},
    {"ServiceBuilder.SortingFeaturesFailed",
     "Could not sort the features based on the field '{0}'. Please make sure that the field "
     "exists."},
    {"ServiceBuilder.Tweeding.Log", "Weeding the boundary shape..."},
    {"ServiceBuilder.UpdateBoundaryLayer.Log", "Updating the boundary shape..."},
    {"ServiceBuilder.ValidateInitFailed", "Validate init failed."},
    {"ServiceBuilder.ValidateRasterFailed",
     "Validation failed for at least one of the raster datasets. For more information please check "
     "the 'StatusMsg' field in the service table or select a raster dataset and click on 'Raster "
     "Properties > General > Status'."},
    {"ServiceBuilder.ValidateRasterTime.Log", "Time taken for validating rasters: {0:F1} s"},
    {"ServiceEditor.BoundaryNotFound",
     "Service Boundary layer not found. Please make sure that the service boundary is generated "
     "using the 'Build' option."},
    {"ServiceEditor.ClipSeamline.Warning", "WARNING:Could not clip the Raster  '{0}'."},
    {"ServiceEditor.ClippingProcessFailed", "Clipping process failed."},
    {"ServiceEditor.CreateDirFailed", "Failed to create the directory '{0}'"},
    {"ServiceEditor.CriticalFailure",
     "A critical failure occurred while performing this action..."},
    {"ServiceEditor.FailedToCreateJoin",
     "Failed to create join of seamline layer with footprint layer."},
    {"ServiceEditor.FailedToDeleteFields", "Failed to delete fields."},
    {"ServiceEditor.FileNotFound", "The file specified does not exist. Please check: '{0}'."},
    {"ServiceEditor.FootprintNotFound",
     "Footprint layer not found. Please make sure that layer is valid."},
    {"ServiceEditor.InternalError", "A internal failure occurred while performing this action..."},
    {"ServiceEditor.InvalidFootprintFeatureClass",
     "Could not retrieve feature class from the footprint layer."},
    {"ServiceEditor.InvalidGeometry", "The geometry is null."},
    {"ServiceEditor.InvalidNumericDelimiter", "Invalid numeric delimiter."},
    {"ServiceEditor.InvalidNumericDelimiter.Details",
     "Invalid numeric delimiter: please check the log for more information."},
    {"ServiceEditor.NoFeatureSelected",
     "No records selected. Please make sure that some records are selected in the footprint "
     "layer."},
    {"ServiceEditor.NotLocaleAware", "Not locale aware."},
    {"ServiceEditor.PrimaryFieldsNotFound",
     "The following primary fields which are required are missing: '{0}'."},
    {"ServiceEditor.SeamlineNotFound",
     "Seamline layer not found. Please make sure that layer is valid."},
    {"ServiceEditor.ShapeNotCreated", "Could not create shapefile. '{0}'"},
    {"ServiceEditor.Title", "Service Editor"},
    {"ServiceEditor.UnknownFailure",
     "An unknown critical failure occured while performing this action..."},
    {"ServiceEditor.XadefNotFound.Details",
     "The Service Editor definition file does not exist. Please check if the all the components "
     "are installed correctly."},
    {"ServiceEditor.XmlNotValid", "The given XML '{0}' is not valid."},
    {"ServiceEditorCmdHandler.AddRasterSet.Log",
     "Generating Raster Process Definition files (Set {0} of {1}) ..."},
    {"ServiceEditorCmdHandler.AddRasterSetSuccess.Log",
     "Successfully added rasters for the set '{0}'."},
    {"ServiceEditorCmdHandler.BuildServiceSuccess.Log", "Build service success..."},
    {"ServiceEditorCmdHandler.CompiledServiceSuccess.Log",
     "Successfully created the compiled Image Service file: '{0}'"},
    {"ServiceEditorCmdHandler.DIDefNotSpecified", "The DIDef file path is not specified."},
    {"ServiceEditorCmdHandler.DefineDerivedRasterSuccess.Log", "Successfully derived rasters."},
    {"ServiceEditorCmdHandler.DefineDerivedTileSuccess.Log", "Successfully derived tiles."},
    {"ServiceEditorCmdHandler.DefineServiceOviewSuccess.Log",
     "Successfully created service overviews."},
    {"ServiceEditorCmdHandler.GenerateDIDef.Log", "Generated DIDef file at: '{0}'"},
    {"ServiceEditorCmdHandler.GenerateRPDefFailed",
     "Failed to generate Raster Process Definition files for the set '{0}'. A critical failure "
     "occured while performing this operation..."},
    {"ServiceEditorCmdHandler.GenerateRPDefsSummary.Log", "SummaryCreateRPDefs|{0}|{1:F1} s"},
    {"ServiceEditorCmdHandler.InvalidRasterType",
     "An empty raster type is defined for adding rasters. Please make sure that a valid raster "
     "type is defined in the script file."},
    {"ServiceEditorCmdHandler.InvalidShrinkLayer",
     "Invalid Target layer defined. A traget layer can be 'footprint', 'seamline' or 'boundary'."},
    {"ServiceEditorCmdHandler.LoadServiceSuccess.Log",
     "Successfully loaded the Image Service Definition: '{0}'"},
    {"ServiceEditorCmdHandler.NewServiceSuccess.Log",
     "Successfully created the Image Service Definition at: '{0}'"},
    {"ServiceEditorCmdHandler.SeamlineGenerationImpl",
     "Critical failure occurred while generating seamlines"},
    {"ServiceEditorCmdHandler.SeamlineGenerationImpl.GenerateSeamline",
     "Seamline generation impl."},
    {"ServiceEditorCmdHandler.SeamlineGenerationImpl.LoadService", "Seamline generation impl."},
    {"ServiceEditorCmdHandler.SearchRastersSummary.Log", "SummarySearchRasters|{0}|{1:F1} s"},
    {"ServiceEditorCmdHandler.ShrinkLayerNotFound",
     "Could not get the layer defined by the 'Target Layer' parameter."},
    {"ServiceEditorCmdHandler.TotalAddRastersSummary.Log",
     "Total Time taken for adding '{0}' rasters: {1:F1} s"},
    {"ServiceEditorUtility.InvalidDataset",
     "Could not get the dataset attached to the layer. Empty dataset returned."},
    {"ServiceEditorUtility.InvalidWorkspace",
     "Could not get the workspace of the {0} layer. Empty workspace returned."},
    {"ServiceEditorUtility.InvalidWorkspaceEditor",
     "Could not get the workspace editor for the {0} layer. Empty workspace editor returned."},
    {"ServiceEditorUtility.InvalidWorkspaceEditor.Details",
     "Could not get the workspace editor for the current layer. Empty workspace editor returned."},
    {"ServiceEditorUtility.StartEditFailed",
     "Unable to start editing on the {0} layer. Please make sure that the layer is not corrupt or "
     "locked by any other application."},
    {"ServiceEditorUtility.StartEditFailed.Details",
     "Unable to start editing on the layer. Please make sure that the layer is not corrupt or "
     "locked by any other application."},
    {"ServiceEditorUtility.StopEditFailed", "Could not save the edits performed on the layer."},
    {"ServiceEditorWorkspace.DeleteImageServiceFailed",
     "Failed to delete an exisitng service '{0}'."},
    {"ServiceEditorWorkspace.EmptyServicePath",
     "The output folder defined for the service is empty."},
    {"ServiceEditorWorkspace.OpenServiceFailed", "Failed to open the service."},
    {"Validator.CleanGeometry", "Clean geometry."},
    {"Validator.CorruptFootprint", "Corrupt footprint."},
    {"Validator.CorruptVelxDef", "Corrupt velx def."},
    {"Validator.CreatedMissingFields",
     "WARNING: The following missing fields have been added to the service table : '{0}'."},
    {"Validator.EmptyValidateOptions",
     "Validate options not set. Please make sure that some selection is made in the 'Validate "
     "Options' Dialog."},
    {"Validator.FootprintShapeISReadOnly", "Footprint shapefile '{0}' is read-only."},
    {"Validator.InvalidPolygon", "Invalid polygon."},
    {"Validator.InvalidServiceName", "Invalid service name."},
    {"Validator.NoBoundary", "WARNING: Boundary shapefile is not available."},
    {"Validator.NoFootprint", "Footprint shapefile is not available."},
    {"Validator.NoVelxDefFile", "Cannot find the Image Service Definition file '{0}'."},
    {"Validator.NoSeamline", "WARNING: Seamline shapefile is not available."},
    {"Validator.NoServiceName", "WARNING: Service name not defined."},
    {"Validator.PrimaryFieldNotAvailable", "Primary field not available."},
    {"Validator.RPDefValidatorInitFailed", "Could not initialize the RPDef Validator object."},
    {"Validator.SM.FootprintNotDefined", "Sm."},
    {"Validator.SM.InvalidRPdef", "Raster source defined is invalid."},
    {"Validator.SM.NoRasterSource", "Sm."},
    {"Validator.SM.RPdefDoesNotExists", "Sm."},
    {"Validator.SM.SrsNotDefined", "Sm."},
    {"Validator.ServiceISReadOnly", "Image Service Definition file '{0}' is read-only."},
    {"Validator.ServiceNameFixed", "WARNING: Service name fixed from '{0}' to '{1}'."},
    {"Validator.ShapeValidator", "Could not initialize the Tarnex shape validator."},
    {"Validator.ValidatingServiceMessage", "Validating service message."},
};

// Lets exactly one thread fill the map while others that arrive meanwhile wait. If filling throws,
// for instance when memory runs out, the flag stays unset and the next lookup tries again.
std::once_flag g_openOnce;
// Counts completed fills of the map. It is raised inside the guarded block, so it goes from 0 to 1
// at the first successful lookup and stays there.
int g_openCount = 0;
// Null until the map is complete. The pointer is to const because lookups share the map without a
// lock, which holds only as long as nobody changes it after it is published.
const std::unordered_map<std::string, std::string>* g_table = nullptr;

// Gives access to the shared map and fills it on the first call. The reference stays valid until
// the process ends, so callers may hold on to it.
const std::unordered_map<std::string, std::string>& Table() {
  std::call_once(g_openOnce, [] {
    // Allocated once and not deleted, so code that looks up a message from a static destructor at
    // exit still finds a live map.
    auto* table = new std::unordered_map<std::string, std::string>();
    // emplace does not overwrite, which is why the first of two equal keys would win.
    for (const Entry& entry : kTable) table->emplace(entry.key, entry.text);
    // Set only after the loop, so an exception halfway through leaves the pointer null and no
    // partly filled map is ever visible.
    g_table = table;
    ++g_openCount;
  });
  // Keeps the dereference below away from a null pointer and reports the problem as an
  // ApplicationError.
  if (g_table == nullptr) {
    throw ApplicationError("Could not load module resources from ServiceEditorCore");
  }
  return *g_table;
}

// Renders one argument according to the part of a placeholder after the colon. Strings come back
// unchanged whatever that part says. For numbers its first character decides: F gives fixed
// decimals, D or a leading 0 gives a zero-padded whole number, and anything else gives the general
// form. With no such part, integers are printed exactly and reals with up to 15 significant
// digits.
std::string FormatOne(const MessageArg& arg, const std::string& spec) {
  // snprintf cuts the text to fit and terminates it, so a very large width yields at most 511
  // characters and does not write past the end.
  char buffer[512];
  if (spec.empty()) {
    if (const auto* s = std::get_if<std::string>(&arg)) return *s;
    // Handled apart from the conversion to double further down, so all 64 bits of an integer are
    // printed exactly.
    if (const auto* i = std::get_if<int64_t>(&arg)) return std::to_string(*i);
    // Reached when the argument is neither a string nor an integer. std::get throws
    // std::bad_variant_access for anything but a double, so a further type added to MessageArg
    // would need its own branch before this line.
    const double d = std::get<double>(arg);
    // Fifteen digits hide the binary rounding of common decimals: 0.1 prints as 0.1, where 17
    // digits would show 0.10000000000000001. Trailing zeros are dropped, so 2.50 prints as 2.5,
    // and very large values switch to exponent form, such as 1e+20.
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    return buffer;
  }
  // Safe to index, because an empty spec has already returned above.
  const char kind = spec[0];
  double number = 0;
  // A string given for a numeric placeholder is printed as it is: {0:F1} with "n/a" gives n/a.
  if (const auto* s = std::get_if<std::string>(&arg)) return *s;
  // From here on integers travel as doubles, which are exact only up to 2^53. For example
  // 9007199254740993 becomes 9007199254740992, so identifiers of that size belong in a placeholder
  // without a format.
  if (const auto* i = std::get_if<int64_t>(&arg)) number = static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&arg)) number = *d;
  if (kind == 'F' || kind == 'f') {
    // The digits after the letter give the number of decimals: F3 asks for three, F0 for none and
    // a bare F for two. atoi yields 0 when no number follows, so "Fx" behaves like F0.
    const int decimals = spec.size() > 1 ? std::atoi(spec.c_str() + 1) : 2;
    return QUARLO::Veldra::GeneralUtility::StringUtility::FormatFixed(number, decimals);
  }
  if (kind == 'D' || kind == 'd' || kind == '0') {
    // The two notations state the width differently. A run of zeros counts its own characters, so
    // "000" means 3, while D takes the number after it, so "D3" also means 3. A bare D gives 0,
    // which means no padding.
    const int width = kind == '0' ? static_cast<int>(spec.size())
                                  : (spec.size() > 1 ? std::atoi(spec.c_str() + 1) : 0);
    // The value is first rounded to a whole number, with halves going away from zero: 2.5 becomes
    // 3 and -2.5 becomes -3. The sign counts towards the width, so with D4 the value 7 prints as
    // 0007 and -7 as -007.
    std::snprintf(buffer, sizeof buffer, "%0*lld", width,
                  static_cast<long long>(std::llround(number)));
    return buffer;
  }
  // An unrecognised format letter is ignored rather than rejected: {0:N2} with 1234.5 prints
  // 1234.5. Integers also take the general form here, so 1000000000000000 comes out as 1e+15.
  std::snprintf(buffer, sizeof buffer, "%.15g", number);
  return buffer;
}

}  // namespace

// Returns a copy of the raw pattern with its placeholders still in place. An unknown key gives an
// empty string and not an error, so a mistyped key shows up as a blank message.
std::string ResMan::GetString(const std::string& key) {
  const auto& table = Table();
  // find is used because operator[] would insert missing keys, and the shared map must not change
  // after it has been built.
  const auto found = table.find(key);
  return found == table.end() ? std::string() : found->second;
}

// Lists each key once. Calling it fills the map if no lookup has done so yet.
std::vector<std::string> ResMan::Keys() {
  std::vector<std::string> keys;
  for (const auto& [key, text] : Table()) keys.push_back(key);
  // The hash map has no useful order, so sorting makes the result repeatable. The order is by
  // character code: a key comes before its longer forms, as "ImageService.EmptyServiceSrs" does
  // before "ImageService.EmptyServiceSrs.Details".
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Does not fill the map itself, so it can show whether a lookup has happened: 0 before the first
// GetString or Keys call, 1 after it.
int ResMan::OpenCount() { return g_openCount; }

// Copies the pattern from left to right and swaps placeholders for arguments: "{0} of {1} raster
// datasets done." with 3 and 10 gives "3 of 10 raster datasets done." Inserted text is not scanned
// again, so an argument that itself contains "{1}" appears literally. Arguments may be used in any
// order, several times or not at all.
std::string FormatText(const std::string& pattern, const std::vector<MessageArg>& args) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Doubled braces are tested before placeholders, so "{{0}}" prints {0} instead of the first
    // argument. The extra step of i skips the second brace of the pair; without it that brace
    // would be read as the start of a placeholder.
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    // The counterpart for closing braces. A single closing brace that ends no placeholder is
    // copied as it is by the last line of the loop.
    if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out += '}';
      ++i;
      continue;
    }
    if (c == '{') {
      // Takes the nearest closing brace, so placeholders do not nest. Without any closing brace
      // the opening one is ordinary text and is copied below.
      const size_t close = pattern.find('}', i);
      if (close != std::string::npos) {
        // For "{1:F1}" at position 0 the closing brace is at 5, so 5 - 0 - 1 = 4 characters
        // remain: "1:F1".
        const std::string inside = pattern.substr(i + 1, close - i - 1);
        const size_t colon = inside.find(':');
        // With no colon the position is npos, and substr then returns the whole text, so "{0}"
        // needs no case of its own.
        const std::string index = inside.substr(0, colon);
        // Only plain digits count as an index, so "{name}", "{-1}" and "{ 0}" stay as text. The
        // test for empty is needed because all_of is true for an empty range, and stoul would then
        // throw on "{}".
        if (!index.empty() && std::all_of(index.begin(), index.end(), ::isdigit)) {
          const size_t n = std::stoul(index);
          // An index past the last argument leaves the placeholder visible: "{2}" with two
          // arguments prints {2}. Missing arguments can thus be seen in the message and do not
          // cause a failure.
          if (n < args.size()) {
            // Everything after the first colon is the format. "{0}" and "{0:}" both hand over an
            // empty one and so get the default form.
            out += FormatOne(args[n],
                             colon == std::string::npos ? std::string() : inside.substr(colon + 1));
            // Moves to the closing brace, and the loop's own step then passes it. Otherwise the
            // text between the braces would be copied after the value.
            i = close;
            continue;
          }
        }
      }
    }
    // Only one character is copied, even when a placeholder was turned down, so scanning resumes
    // right behind its opening brace. In "{x{0}" the first brace and the x are kept as text, and
    // {0} is still replaced.
    out += c;
  }
  return out;
}

// Looks up and fills a text in one step: "ServiceEditorCmdHandler.GenerateRPDefsSummary.Log" with
// 12 and 3.5 gives "SummaryCreateRPDefs|12|3.5 s". An unknown key gives empty text and the
// arguments are ignored. The pattern is formatted even when there are no arguments, so doubled
// braces are still reduced to single ones.
std::string Message(const std::string& key, const std::vector<MessageArg>& args) {
  return FormatText(ResMan::GetString(key), args);
}

}  // namespace Editora
