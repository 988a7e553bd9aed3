#!/usr/bin/python3
"""Helpers of scripts/run: the generated sample, the command scripts that build a folder of rasters
into mosaic services (one per kind of raster), the providers file entry and the image requests
printed at the start.

  publish.py sample FOLDER ELEVATION
      writes the sample scenes into FOLDER and their elevation model to the file ELEVATION
  publish.py script FOLDER --name NAME --service-dir DIR --list FILE [--srs SRS]
                    [--elevation FILE] [--seamlines] [--overviews]
      writes the command script DIR/SERVICE.VelxCmd that makes, fills, builds and compiles each
      service of the folder, and the services' names to FILE, one a line: the rasters of the kind
      (band count and pixel type) of the first raster by file name make the service NAME, every
      other kind a service NAME-<bands>b-<type> (e.g. NAME-1b-uint16). A file GDAL cannot read
      is named, left out, and counted as an error in the build log of the service NAME
  publish.py provide PROVIDERS --provider NAME --port PORT --service NAME --source SOURCE
      adds the service to the provider's list in the providers file (made when missing) and sets
      the provider's port
  publish.py served PROVIDERS --provider NAME --service NAME
      prints the source of the service in the provider's list (nothing when it has none)
  publish.py sources PROVIDERS
      prints the source of every service of the providers file, one a line
  publish.py check PROVIDERS
      exits 1, naming the file and the reason, when the providers file cannot be read
  publish.py port-holder PORT
      names the program of this system that listens on the TCP port, and the scripts/run that
      started it; exits 1 when no such program listens there
  publish.py requests DEFINITION --client PROGRAM --port PORT --service NAME --out-dir DIR
      prints the requests for the whole service and for a mosaic method

Runs on Debian's own python3, which has GDAL's bindings (python3-gdal).
"""
import math
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

# GDAL's bindings and numpy are loaded by the verbs that use them: each start of scripts/run runs
# this script more than once, and the providers file needs neither.
np = gdal = osr = None


def load_gdal(with_numpy=False):
    global np, gdal, osr
    if gdal is None:
        from osgeo import gdal as gdal_module, osr as osr_module
        gdal, osr = gdal_module, osr_module
        gdal.UseExceptions()
        osr.UseExceptions()
    if with_numpy and np is None:
        import numpy
        np = numpy

# Files that travel beside rasters and that GDAL may open on their own: never published.
SIDE_FILES = (".aux.xml", ".ovr", ".msk", ".xml", ".prj", ".tfw", ".wld", ".rpb", ".imd")
# At most this many pixels in one image (the provider's cap).
MAX_PIXELS = 1 << 26
# The whole-service request asks for at most this many pixels on its longer side.
REQUEST_SIDE = 2048


def fail(text):
    sys.stderr.write("publish: %s\n" % text)
    sys.exit(1)


def options(args, names, flags=()):
    """--name VALUE pairs and --flag switches of args."""
    values = {}
    i = 0
    while i < len(args):
        key = args[i]
        if key in flags:
            values[key] = True
            i += 1
        elif key in names and i + 1 < len(args):
            values[key] = args[i + 1]
            i += 2
        else:
            fail("unexpected argument '%s'" % key)
    return values


def reference(text):
    srs = osr.SpatialReference()
    srs.SetFromUserInput(text)
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return srs


# ---- The sample --------------------------------------------------------------------------------

# Scenes of 200 x 200 pixels of about 10 m, centres 0.02 degrees apart east-west and 0.015
# north-south in 6 columns and 5 rows around 12 E 47 N: each overlaps its neighbours by about a
# quarter. The west half lies in UTM zone 32 N, the east half in zone 33 N; the scenes of the
# middle row are in geographic coordinates.
SCENE_SIDE = 200
COLUMNS, ROWS = 6, 5
LON0, LAT0, DLON, DLAT = 11.95, 47.04, 0.02, 0.015
GEOGRAPHIC_CELL = (0.00013, 0.00009)


def scene_pixels(k, bands=3):
    """A colour of the scene's own with a grid of lighter lines every 20 pixels."""
    base = np.array([40 + (k * 37) % 160, 60 + (k * 53) % 150, 50 + (k * 71) % 170], np.uint8)
    image = np.empty((bands, SCENE_SIDE, SCENE_SIDE), np.uint8)
    for b in range(bands):
        image[b, :, :] = base[b % 3]
    lines = (np.arange(SCENE_SIDE) % 20) == 0
    image[:, lines, :] = np.minimum(base[:, None, None] + 60, 255)[: bands]
    image[:, :, lines] = np.minimum(base[:, None, None] + 60, 255)[: bands]
    return image


def write_scene(path, srs_text, transform, pixels, date):
    driver = gdal.GetDriverByName("GTiff")
    bands, rows, cols = pixels.shape
    ds = driver.Create(path, cols, rows, bands, gdal.GDT_Byte, ["PHOTOMETRIC=RGB"])
    ds.SetProjection(reference(srs_text).ExportToWkt())
    ds.SetGeoTransform(transform)
    ds.SetMetadataItem("TIFFTAG_DATETIME", date)
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray(pixels[b])
    ds = None


def write_elevation(path, lon0, lat0, lon1, lat1):
    """Terrain of 300 to 900 m over the area, in geographic coordinates, 0.0005 degree cells."""
    cell = 0.0005
    cols, rows = int(math.ceil((lon1 - lon0) / cell)), int(math.ceil((lat1 - lat0) / cell))
    c, r = np.meshgrid(np.arange(cols), np.arange(rows))
    heights = 600 + 300 * np.sin(c / 9.0) * np.cos(r / 7.0)
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Float32)
    ds.SetProjection(reference("EPSG:4326").ExportToWkt())
    ds.SetGeoTransform((lon0, cell, 0, lat1, 0, -cell))
    ds.GetRasterBand(1).WriteArray(heights.astype(np.float32))
    ds = None


def write_rpc_scene(path, lon, lat, k, date):
    """A scene georeferenced only by an RPC model: 240 x 240 pixels of about 0.0001 degrees, whose
    pixels move with the height (a view from the side), so it lands right only over its elevation
    model."""
    side = 240
    degrees = 0.0001
    samp_scale, line_scale, height_scale = side / 2.0, side / 2.0, 500.0
    hs = 0.02 * height_scale / samp_scale  # a metre of height moves the sample by 0.02 pixel

    def coefficients(values):
        values = list(values) + [0.0] * (20 - len(values))
        return " ".join("%.12g" % v for v in values)

    pixels = scene_pixels(k)
    for b in range(3):
        pixels[b, ::24, :] = 250
        pixels[b, :, ::24] = 250
    ds = gdal.GetDriverByName("GTiff").Create(path, side, side, 3, gdal.GDT_Byte,
                                              ["PHOTOMETRIC=RGB"])
    ds.SetMetadata({
        "LINE_OFF": "%.12g" % (side / 2.0 - 0.5), "SAMP_OFF": "%.12g" % (side / 2.0 - 0.5),
        "LAT_OFF": "%.12g" % lat, "LONG_OFF": "%.12g" % lon, "HEIGHT_OFF": "600",
        "LINE_SCALE": "%.12g" % line_scale, "SAMP_SCALE": "%.12g" % samp_scale,
        "LAT_SCALE": "%.12g" % (degrees * line_scale),
        "LONG_SCALE": "%.12g" % (degrees * samp_scale), "HEIGHT_SCALE": "%.12g" % height_scale,
        "SAMP_NUM_COEFF": coefficients([0, 1, 0.02, hs, 0.005]),
        "SAMP_DEN_COEFF": coefficients([1]),
        "LINE_NUM_COEFF": coefficients([0, -0.01, -1, hs / 4]),
        "LINE_DEN_COEFF": coefficients([1]),
    }, "RPC")
    ds.SetMetadataItem("TIFFTAG_DATETIME", date)
    for b in range(3):
        ds.GetRasterBand(b + 1).WriteArray(pixels[b])
    ds = None


def sample(folder, elevation):
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.dirname(elevation) or ".", exist_ok=True)
    geographic = reference("EPSG:4326")
    k = 0
    for row in range(ROWS):
        for col in range(COLUMNS):
            k += 1
            lon = LON0 + DLON * col
            lat = LAT0 - DLAT * row
            date = "2024:%02d:%02d 10:%02d:00" % (3 + k % 8, 1 + (k * 7) % 28, k % 60)
            path = os.path.join(folder, "scene-%02d.tif" % k)
            if row == ROWS // 2:
                cx, cy = GEOGRAPHIC_CELL
                transform = (lon - cx * SCENE_SIDE / 2, cx, 0, lat + cy * SCENE_SIDE / 2, 0, -cy)
                write_scene(path, "EPSG:4326", transform, scene_pixels(k), date)
                continue
            zone = "EPSG:32632" if lon < 12.0 else "EPSG:32633"
            x, y, _ = osr.CoordinateTransformation(geographic, reference(zone)).TransformPoint(
                lon, lat)
            x0, y0 = round(x - 10 * SCENE_SIDE / 2), round(y + 10 * SCENE_SIDE / 2)
            write_scene(path, zone, (x0, 10, 0, y0, 0, -10), scene_pixels(k), date)
    # The RPC scene lies south of the grid, half over its last row.
    lon, lat = LON0 + DLON * 2.5, LAT0 - DLAT * (ROWS - 0.2)
    write_rpc_scene(os.path.join(folder, "scene-rpc.tif"), lon, lat, k + 1, "2024:11:02 10:15:00")
    write_elevation(elevation, lon - 0.03, lat - 0.03, lon + 0.03, lat + 0.03)
    print("%d scenes and one RPC scene in %s; elevation model %s" % (k, folder, elevation))


# ---- The command script ------------------------------------------------------------------------

def pixel_types():
    return {
        gdal.GDT_Byte: ("U8", 8), gdal.GDT_UInt16: ("U16", 16), gdal.GDT_Int16: ("S16", 16),
        gdal.GDT_UInt32: ("U32", 32), gdal.GDT_Int32: ("S32", 32),
        gdal.GDT_Float32: ("F32", 32), gdal.GDT_Float64: ("F64", 64),
    }


# Extensions of raster files that a folder is not expected to hold unless they are rasters.
RASTER_EXTENSIONS = (".tif", ".tiff", ".img", ".jp2", ".ntf", ".vrt", ".dt0", ".dt1", ".dt2")


def readable(ds):
    """The reason the first and last rows of the first and last bands do not read, or None."""
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        gdal.ErrorReset()
        for band in {1, ds.RasterCount}:
            b = ds.GetRasterBand(band)
            for row in {0, ds.RasterYSize - 1}:
                try:
                    data = b.ReadRaster(0, row, ds.RasterXSize, 1, buf_type=gdal.GDT_Byte)
                except RuntimeError as e:
                    return str(e)
                if data is None:
                    return gdal.GetLastErrorMsg() or "row %d of band %d does not read" % (row, band)
    finally:
        gdal.PopErrorHandler()
    return None


def rasters(folder):
    """Every file under the folder that GDAL opens as a raster, by path: ([(path, dataset)],
    [(path, reason)] of the files a GDAL driver claims, or named as rasters, that do not read)."""
    found, unreadable = [], []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(SIDE_FILES):
                continue
            path = os.path.join(top, name)
            reason = None
            gdal.PushErrorHandler("CPLQuietErrorHandler")
            try:
                ds = gdal.OpenEx(path, gdal.OF_RASTER | gdal.OF_READONLY)
            except RuntimeError as e:
                ds, reason = None, str(e)
            finally:
                gdal.PopErrorHandler()
            if ds is not None and ds.RasterCount > 0:
                reason = readable(ds)
                if reason is None:
                    found.append((path, ds))
                    continue
            elif ds is not None:
                continue  # a vector file
            claimed = gdal.IdentifyDriverEx(path, gdal.OF_RASTER) is not None
            if claimed or name.lower().endswith(RASTER_EXTENSIONS):
                unreadable.append((path, reason or "GDAL cannot open it"))
    return found, unreadable


def kind_of(ds):
    """The kind of a raster: its band count and the pixel type of its first band."""
    return ds.RasterCount, ds.GetRasterBand(1).DataType


def service_names(name, found):
    """The services of a folder's rasters, in order: (service name, kind, [(path, ds)]). The kind
    of the first raster keeps the folder's name; each other kind is named after its bands and
    pixel type."""
    groups = {}
    for path, ds in found:
        groups.setdefault(kind_of(ds), []).append((path, ds))
    first = kind_of(found[0][1])
    services = [(name, first, groups.pop(first))]
    for kind, members in groups.items():
        bands, band_type = kind
        services.append(("%s-%db-%s" % (name, bands, gdal.GetDataTypeName(band_type).lower()),
                         kind, members))
    return services


def has_sensor_model(ds):
    return not ds.GetProjection() and bool(ds.GetMetadata("RPC"))


def srs_text(ds):
    """EPSG:N of the raster's spatial reference when it has such a code, else its WKT."""
    wkt = ds.GetProjection()
    if not wkt:
        return ""
    srs = osr.SpatialReference(wkt=wkt)
    try:
        srs.AutoIdentifyEPSG()
    except RuntimeError:
        pass
    authority, code = srs.GetAuthorityName(None), srs.GetAuthorityCode(None)
    return "%s:%s" % (authority, code) if authority and code else wkt


def command(name, arguments):
    return ("    <Command>\n      <Handler>Editora.ServiceEditorCmdHandler</Handler>\n"
            "      <Name>%s</Name>\n      <Arguments>%s</Arguments>\n    </Command>\n"
            % (name, arguments))


def add_rasters(paths, process=""):
    sources = "".join("<Source>%s</Source>" % escape(p) for p in paths)
    parameters = "<AddDataParameters><Sources>%s</Sources></AddDataParameters>" % sources
    text = "<RasterType>Scene</RasterType><AddDataParameters>%s</AddDataParameters>" % escape(
        parameters)
    if process:
        text += "<ProcessParameters>%s</ProcessParameters>" % escape(process)
    return command("AddRaster", text)


def script(folder, values):
    found, unreadable = rasters(folder)
    for path, reason in unreadable:
        print("publish: the raster '%s' cannot be read (%s); it is left out" % (path, reason))
    if not found:
        fail("no raster that GDAL opens lies under '%s'" % folder)
    first = next((ds for _, ds in found if ds.GetProjection()), None)
    srs = values.get("--srs") or (srs_text(first) if first is not None else "EPSG:4326")
    try:
        reference(srs)
    except RuntimeError:
        fail("'%s' is not a spatial reference" % srs)
    types = pixel_types()
    services = service_names(values["--name"], found)
    for name, (bands, band_type), members in services:
        if band_type not in types:
            fail("the pixel type of '%s' (%s) cannot be published" % (
                members[0][0], gdal.GetDataTypeName(band_type)))
    names = []
    for index, (name, (bands, band_type), members) in enumerate(services):
        # The files that cannot be read go to the first service's build, which names each and
        # counts it as an error.
        text = service_script(name, bands, types[band_type], srs, members,
                              unreadable if index == 0 else [], values)
        out = os.path.join(values["--service-dir"], name + ".VelxCmd")
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)
        names.append(name)
        print("%d raster(s) under %s; the service '%s' is in %s (%d band(s) of %s)" % (
            len(members), folder, name, srs, bands, gdal.GetDataTypeName(band_type)))
    with open(values["--list"], "w", encoding="utf-8") as f:
        f.write("".join(n + "\n" for n in names))
    # The files left out, one a line beside the list of services: a later build compares them.
    with open(os.path.join(values["--service-dir"], values["--name"] + ".unreadable"), "w",
              encoding="utf-8") as f:
        f.write("".join(p + "\n" for p, _ in unreadable))


def service_script(name, bands, pixel_type_bits, srs, found, unreadable, values):
    """The command script of one service over rasters of one kind."""
    pixel_type, bits = pixel_type_bits
    service_dir = values["--service-dir"]
    parameters = (
        "<NewServiceParameters><FilePath>%s</FilePath><Name>%s</Name><Srs><Prj>%s</Prj></Srs>"
        "<NBands>%d</NBands><BitDepth>%d</BitDepth><PixelType>%s</PixelType>"
        "<ColorSpace>%s</ColorSpace></NewServiceParameters>"
        % (escape(os.path.join(service_dir, name)), escape(name), escape(srs), bands, bits,
           pixel_type, "RGB" if bands == 3 else "Gray"))
    definition = os.path.join(service_dir, name + ".VelxDef", "ImageService.VelxDef")
    compiled = os.path.join(service_dir, name + ".VelxCDef")
    text = '<?xml version="1.0"?>\n<Veldra>\n  <VelxCommand>\n'
    text += command("NewImageServiceDefinition",
                    "<NewServiceParameters>%s</NewServiceParameters>" % escape(parameters))
    text += command("LoadImageServiceDefinition",
                    "<ImageServiceFile>%s</ImageServiceFile>" % escape(definition))
    # An image of the whole service may touch every raster.
    limit = "<Xml><Definition><MaxRasterItemsSelected>%d</MaxRasterItemsSelected></Definition>" \
            "</Xml>" % max(200, len(found) + 10)
    text += command("EditService", "<Method>update</Method><XPath>/Veldra/ImageServiceDefinition"
                    "</XPath><Xml>%s</Xml>" % escape(limit))
    # The ByAttribute method may order the scenes by their acquisition dates (the build extracts
    # them into the footprints).
    order = "<Xml><TileOrderFields>AcqDate</TileOrderFields></Xml>"
    text += command("EditService", "<Method>add</Method><XPath>/Veldra/ImageServiceDefinition"
                    "/ClientInterfaceControl</XPath><Xml>%s</Xml>" % escape(order))
    elevation = values.get("--elevation")
    sensor = [p for p, d in found if has_sensor_model(d)] if elevation else []
    plain = [p for p, _ in found if p not in sensor] + [p for p, _ in unreadable]
    if elevation:
        chain = "<Xml><ProcessChain><ElevationSource><Id>Terrain</Id><Raster>%s</Raster>" \
                "</ElevationSource></ProcessChain></Xml>" % escape(elevation)
        text += command("EditService", "<Method>add</Method><XPath>/Veldra/ImageServiceDefinition"
                        "/Definition</XPath><Xml>%s</Xml>" % escape(chain))
    if plain:
        text += add_rasters(plain)
    if sensor:
        text += add_rasters(
            sensor, "<ProcessParameters><DEMSourceID>Terrain</DEMSourceID></ProcessParameters>")
    # Rasters that cannot be read are left out of the build, each named and counted as an error.
    text += command(
        "BuildImageService",
        "<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges><DeriveBoundary>True"
        "</DeriveBoundary><OutputProperties>True</OutputProperties><ExtractMetaFields>True"
        "</ExtractMetaFields><DeriveImages>False</DeriveImages><CompileService>False"
        "</CompileService><SkipUnreadableRasters>True</SkipUnreadableRasters></Build>")
    if values.get("--seamlines"):
        # Seamlines along the footprints' overlaps, without a feathered edge, in place of the
        # footprints the rasters were added with; a request that names no method shows each pixel
        # from the raster whose seamline holds it, at every scale.
        text += command("GenerateSeamline", "<GenerateSeamline>%s</GenerateSeamline>" % escape(
            "<GenerateSeamline><FeatherWidth>0</FeatherWidth><OverwriteExisting>True"
            "</OverwriteExisting></GenerateSeamline>"))
        method = "<Xml><DefaultClientProperties><MosaicMethod>Seamline</MosaicMethod>" \
                 "</DefaultClientProperties></Xml>"
    else:
        method = "<Xml><DefaultClientProperties><MosaicMethod>Northwest</MosaicMethod>" \
                 "</DefaultClientProperties></Xml>"
    text += command("EditService", "<Method>update</Method><XPath>/Veldra/ImageServiceDefinition"
                    "</XPath><Xml>%s</Xml>" % escape(method))
    overviews = values.get("--overviews")
    didef = os.path.join(service_dir, name + ".VelxDef", "Scripts", name + ".DIDef")
    if overviews:
        # Overviews from the base pixel size (0: the editor fills it in) in tiles of about
        # 512 x 512 pixels, each level three times coarser; the pixel size ranges are computed
        # again with them, and the derived image definition lists the images to make.
        text += command("DefineServiceOverviews", "<ServiceOverviewsParameters>%s"
                        "</ServiceOverviewsParameters>" % escape(
                            "<ServiceOverviewsParameters><PixelSize>0</PixelSize>"
                            "<OptimumNCols>512</OptimumNCols><OptimumNRows>512</OptimumNRows>"
                            "<SamplingFactor>3</SamplingFactor><FormatName>TIFF</FormatName>"
                            "</ServiceOverviewsParameters>"))
        text += command(
            "BuildImageService",
            "<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges><DeriveBoundary>False"
            "</DeriveBoundary><OutputProperties>False</OutputProperties><ExtractMetaFields>False"
            "</ExtractMetaFields><DeriveImages>False</DeriveImages><CompileService>False"
            "</CompileService></Build>")
        text += command("GenerateDIDef", "<DIDefFile>%s</DIDefFile>" % escape(didef))
    text += command("CompileImageService",
                    "<CompiledServiceFile>%s</CompiledServiceFile>" % escape(compiled))
    if overviews:
        # The overviews' pixels, read from the compiled service.
        text += ("    <Command>\n      <Handler>quarloVeldra.QvxCompiledImageService</Handler>\n"
                 "      <Name>DerivedImageGenerator</Name>\n      <Arguments><ImageService>%s"
                 "</ImageService><DIDefFile>%s</DIDefFile></Arguments>\n    </Command>\n"
                 % (escape("VelxCDef://" + compiled), escape(didef)))
    text += "  </VelxCommand>\n</Veldra>\n"
    return text


# ---- The providers file ------------------------------------------------------------------------

def read_providers(path):
    """The providers file's tree; a file that cannot be read fails with its name."""
    try:
        tree = ET.parse(path)
    except (ET.ParseError, OSError) as error:
        fail("the providers file '%s' cannot be read: %s" % (path, error))
    if tree.getroot().tag != "Providers":
        fail("the providers file '%s' cannot be read: its root is <%s>, not <Providers>"
             % (path, tree.getroot().tag))
    return tree


def served(path, values):
    root = read_providers(path).getroot()
    for node in root.findall("ServiceProvider"):
        if node.get("Name") != values["--provider"]:
            continue
        for entry in node.findall("Services/Service"):
            if entry.findtext("Name") == values["--service"]:
                print(entry.findtext("Source") or "")
                return


def sources(path):
    for entry in read_providers(path).getroot().findall("ServiceProvider/Services/Service"):
        print(entry.findtext("Source") or "")


def provide(path, values):
    provider, port = values["--provider"], values["--port"]
    service, source = values["--service"], values["--source"]
    if os.path.exists(path):
        tree = read_providers(path)
        root = tree.getroot()
    else:
        root = ET.Element("Providers")
        tree = ET.ElementTree(root)
    node = next((p for p in root.findall("ServiceProvider") if p.get("Name") == provider), None)
    if node is None:
        node = ET.SubElement(root, "ServiceProvider", Name=provider)
        config = ET.SubElement(node, "Config")
        for key, value in (("Endpoint", port), ("ManageInterval", "60"),
                           ("AutoSyncInterval", "3600"), ("ConnectionTimeout", "600"),
                           ("CreateLogs", "true"), ("PowerRating", "1"),
                           ("MaxNumConnections", "0"), ("HostMachine", "localhost")):
            ET.SubElement(config, key).text = value
    changed = False
    # The provider's port follows the run's setting.
    endpoint = node.find("Config/Endpoint")
    if endpoint is None:
        endpoint = ET.SubElement(node.find("Config"), "Endpoint")
    if endpoint.text != port:
        endpoint.text = port
        changed = True
    services = node.find("Services")
    if services is None:
        services = ET.SubElement(node, "Services")
    entry = next((s for s in services.findall("Service") if s.findtext("Name") == service), None)
    if entry is None:
        entry = ET.SubElement(services, "Service")
        ET.SubElement(entry, "Name").text = service
        ET.SubElement(entry, "Source")
    if entry.findtext("Source") != source:
        entry.find("Source").text = source
        changed = True
    if not changed:
        return
    ET.indent(tree, "  ")
    # Whole or not at all, also across a power cut: written beside it, on disk, then renamed.
    with open(path + ".new", "wb") as out:
        tree.write(out, encoding="utf-8", xml_declaration=False)
        out.flush()
        os.fsync(out.fileno())
    os.replace(path + ".new", path)
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


# ---- The requests ------------------------------------------------------------------------------

def requests(definition, values):
    """The service's extent and pixel sizes from its built definition; the whole service asked at
    a pixel size inside the service's range that keeps the image within the cap."""
    root = ET.parse(definition).getroot()

    def number(path):
        text = root.findtext(path)
        try:
            return float(text)
        except (TypeError, ValueError):
            fail("the built definition %s has no %s" % (definition, path))

    prefix = ".//ServiceProperties/"
    x0, y0 = number(prefix + "ServiceEnvelope/XMin"), number(prefix + "ServiceEnvelope/YMin")
    x1, y1 = number(prefix + "ServiceEnvelope/XMax"), number(prefix + "ServiceEnvelope/YMax")
    low = max(number(prefix + "MinPixelSize"), number(prefix + "BasePixelSize"))
    high = max(number(prefix + "MaxPixelSize"), low)
    # The client's limits of the definition, and the provider's cap.
    most = [number(".//ClientInterfaceControl/MaxNCols"), number(".//ClientInterfaceControl/MaxNRows")]
    most = [int(m) if m > 0 else REQUEST_SIDE for m in most]
    pixel = min(max(low, (x1 - x0) / min(REQUEST_SIDE, most[0]),
                    (y1 - y0) / min(REQUEST_SIDE, most[1])), high)
    cols, rows = max(1, math.ceil((x1 - x0) / pixel)), max(1, math.ceil((y1 - y0) / pixel))
    if cols > most[0] or rows > most[1] or cols * rows > MAX_PIXELS:
        fail("the whole service does not fit in one image within its pixel size range")
    client, port, name = values["--client"], values["--port"], values["--service"]
    out = values["--out-dir"]
    aoi = "%.3f,%.3f,%.3f,%.3f" % (x0, y0, x0 + cols * pixel, y0 + rows * pixel)
    print("The whole service '%s' (%d x %d pixels of %.6g):" % (name, cols, rows, pixel))
    print("  %s --port %s --service %s \\\n      --aoi %s --size %dx%d --out %s"
          % (client, port, name, aoi, cols, rows, os.path.join(out, name + ".tif")))
    print("The same area by the Northwest mosaic method, in geographic coordinates:")
    geo = osr.CoordinateTransformation(
        reference(root.findtext(".//Definition/Srs/Prj") or "EPSG:4326"), reference("EPSG:4326"))
    corners = [geo.TransformPoint(x, y) for x in (x0, x1) for y in (y0, y1)]
    lons, lats = [c[0] for c in corners], [c[1] for c in corners]
    # Square pixels in degrees, as many rows as the whole-service image.
    degrees = (max(lats) - min(lats)) / rows
    geo_cols = max(1, math.ceil((max(lons) - min(lons)) / degrees))
    print("  %s --port %s --service %s --srs EPSG:4326 \\\n      --aoi %.6f,%.6f,%.6f,%.6f "
          "--size %dx%d --mosaic-method Northwest --out %s"
          % (client, port, name, min(lons), min(lats), min(lons) + geo_cols * degrees, max(lats),
             geo_cols, rows,
             os.path.join(out, name + "-northwest.tif")))


# ---- The holder of a port ----------------------------------------------------------------------

# The programs scripts/run starts.
PROGRAMS = ("Servora", "veldra-central", "QuarloVeldraReporterService", "QuarloVeldraReporter")


def listening_inodes(port):
    """The socket inodes listening on the TCP port (IPv4 and IPv6)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    # local address "HEX:PORT", state 0A = listening, inode.
                    if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "0A":
                        inodes.add(fields[9])
        except OSError:
            pass
    return inodes


def process_text(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def parent_of(pid):
    stat = process_text(pid, "stat")
    # "pid (name) state ppid ...": the name may hold spaces.
    fields = stat[stat.rfind(")") + 2:].split()
    return int(fields[1]) if len(fields) > 1 else 0


def port_holder(port):
    """One line naming the system's program that listens on the port, or None."""
    inodes = {"socket:[%s]" % i for i in listening_inodes(port)}
    if not inodes:
        return None
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            links = {os.readlink("/proc/%d/fd/%s" % (pid, fd))
                     for fd in os.listdir("/proc/%d/fd" % pid)}
        except OSError:
            continue  # another user's, or gone
        if not links & inodes:
            continue
        program = os.path.basename(process_text(pid, "cmdline").split("\0")[0])
        if program not in PROGRAMS:
            return None
        environment = dict(v.split("=", 1) for v in process_text(pid, "environ").split("\0")
                           if "=" in v)
        run = os.path.dirname(environment.get("VELDRA_REGISTRY", ""))
        text = "%s (PID %d)" % (program, pid)
        owner = parent_of(pid)
        words = process_text(owner, "cmdline").split("\0") if owner > 1 else []
        if any(w.endswith("scripts/run") for w in words[:2]):
            text += " of the scripts/run with PID %d" % owner
            stop = owner
        else:
            text += ", left by an earlier scripts/run"
            stop = pid
        if run:
            text += " (run folder %s)" % run
        return text + "; stop it with 'kill %d'" % stop
    return None


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        sys.stdout.write(__doc__)
        return 0 if len(argv) >= 2 else 2
    verb, rest = argv[1], argv[2:]
    if verb == "sample" and len(rest) == 2:
        load_gdal(with_numpy=True)
        sample(rest[0], rest[1])
    elif verb == "script" and rest:
        load_gdal()
        script(rest[0], options(rest[1:], ("--name", "--service-dir", "--list", "--srs",
                                           "--elevation"), ("--seamlines", "--overviews")))
    elif verb == "provide" and rest:
        provide(rest[0], options(rest[1:], ("--provider", "--port", "--service", "--source")))
    elif verb == "served" and rest:
        served(rest[0], options(rest[1:], ("--provider", "--service")))
    elif verb == "sources" and len(rest) == 1:
        sources(rest[0])
    elif verb == "check" and len(rest) == 1:
        read_providers(rest[0])
    elif verb == "port-holder" and len(rest) == 1 and rest[0].isdigit():
        text = port_holder(int(rest[0]))
        if text is None:
            return 1
        print(text)
    elif verb == "requests" and rest:
        load_gdal()
        requests(rest[0], options(rest[1:], ("--client", "--port", "--service", "--out-dir")))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
