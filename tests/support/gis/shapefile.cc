/*
 * Writes polygon shapefiles from plain records and reads vector files back as text and envelopes,
 * using the C API of GDAL and OGR. Writing goes in a fixed order, since each step needs the one
 * before: dataset, reference system, layer, fields, then features. A geometry is built per record
 * and handed over upwards, ring to polygon to feature, so destroying the feature frees them all.
 * Reading copies what it needs from each feature before releasing it.
 */
#include "tests/support/gis/shapefile.h"

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

namespace QUARLO::Veldra::TestSupport {

ShapeRing Rectangle(double x0, double y0, double x1, double y1) {
  // With x0 < x1 and y0 < y1 the corners run clockwise, the direction shapefiles use for an outer
  // ring; the first corner is repeated to close it.
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

namespace {

OGRFieldType OgrType(ShapeField::Kind kind) {
  switch (kind) {
    case ShapeField::Kind::kInteger:
      return OFTInteger;
    case ShapeField::Kind::kReal:
      return OFTReal;
    case ShapeField::Kind::kString:
      break;
  }
  return OFTString;
}

OGRGeometryH Polygon(const std::vector<ShapeRing>& rings) {
  OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
  for (const ShapeRing& ring : rings) {
    OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
    for (const auto& [x, y] : ring) OGR_G_AddPoint_2D(r, x, y);
    // Adds the first point again only where a ring is still open, so a ring from Rectangle gains
    // no extra corner.
    OGR_G_CloseRings(r);
    // The polygon takes ownership of r here, so r must not be destroyed separately.
    OGR_G_AddGeometryDirectly(polygon, r);
  }
  return polygon;
}

}  // namespace

bool WriteShapefile(const std::string& path, const std::vector<ShapeField>& fields,
                    const std::vector<ShapeRecord>& records, const std::string& srs,
                    std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + " (" + path + "): " + CPLGetLastErrorMsg();
    return false;
  };
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
  if (driver == nullptr) return fail("no shapefile driver");
  // A vector dataset has no raster, hence the zero size, zero bands and unknown pixel type.
  GDALDatasetH dataset = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (dataset == nullptr) return fail("cannot create the shapefile");
  OGRSpatialReferenceH reference = nullptr;
  if (!srs.empty()) {
    reference = OSRNewSpatialReference(nullptr);
    if (OSRSetFromUserInput(reference, srs.c_str()) != OGRERR_NONE) {
      OSRRelease(reference);
      GDALClose(dataset);
      return fail("unknown reference system " + srs);
    }
  }
  // The layer is named after the file without folder and extension: "/tmp/a/roads.shp" gives
  // "roads". Without a slash, npos + 1 wraps to 0 and the whole path is used.
  const std::string name = [&] {
    std::string base = path.substr(path.find_last_of('/') + 1);
    return base.substr(0, base.rfind('.'));
  }();
  OGRLayerH layer = GDALDatasetCreateLayer(dataset, name.c_str(), reference, wkbPolygon, nullptr);
  // Gives up only this function's reference; the layer keeps what it needs of the reference
  // system.
  if (reference != nullptr) OSRRelease(reference);
  bool ok = layer != nullptr;
  for (size_t i = 0; ok && i < fields.size(); ++i) {
    OGRFieldDefnH field = OGR_Fld_Create(fields[i].name.c_str(), OgrType(fields[i].kind));
    if (fields[i].width > 0) OGR_Fld_SetWidth(field, fields[i].width);
    if (fields[i].precision > 0) OGR_Fld_SetPrecision(field, fields[i].precision);
    // TRUE lets the driver adjust a definition it cannot store exactly, such as a name longer than
    // the ten characters a .dbf field allows.
    ok = OGR_L_CreateField(layer, field, TRUE) == OGRERR_NONE;
    OGR_Fld_Destroy(field);
  }
  for (size_t r = 0; ok && r < records.size(); ++r) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    const ShapeRecord& record = records[r];
    // Values beyond the last field are ignored, and fields beyond the last value stay unset. OGR
    // converts the text to the field's type, so "12" becomes a number in an integer field.
    for (size_t i = 0; i < record.values.size() && i < fields.size(); ++i) {
      if (!record.values[i].empty()) {
        OGR_F_SetFieldString(feature, static_cast<int>(i), record.values[i].c_str());
      }
    }
    // Ownership of the polygon passes to the feature, whose destruction below frees it whether or
    // not the record was written.
    if (!record.polygon.empty()) OGR_F_SetGeometryDirectly(feature, Polygon(record.polygon));
    ok = OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
    OGR_F_Destroy(feature);
  }
  // Builds the message while GDAL's last error is still that of the failed step, before closing
  // can replace it.
  if (!ok) fail("cannot write the shapefile");
  GDALClose(dataset);
  return ok;
}

std::vector<ShapeRow> ReadShapefile(const std::string& path) {
  std::vector<ShapeRow> rows;
  GDALAllRegister();
  GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (dataset == nullptr) return rows;
  OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
  OGR_L_ResetReading(layer);
  for (OGRFeatureH f = OGR_L_GetNextFeature(layer); f != nullptr; f = OGR_L_GetNextFeature(layer)) {
    ShapeRow row;
    for (int i = 0; i < OGR_FD_GetFieldCount(definition); ++i) {
      // An unset field reads as empty text, so its name is still present in the map.
      row.values[OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, i))] =
          OGR_F_GetFieldAsString(f, i);
    }
    // The geometry is borrowed from the feature, so its envelope must be copied before the feature
    // is destroyed.
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f); g != nullptr) {
      OGREnvelope e;
      OGR_G_GetEnvelope(g, &e);
      row.xMin = e.MinX, row.xMax = e.MaxX, row.yMin = e.MinY, row.yMax = e.MaxY;
      row.hasShape = true;
    }
    rows.push_back(row);
    OGR_F_Destroy(f);
  }
  GDALClose(dataset);
  return rows;
}

}  // namespace QUARLO::Veldra::TestSupport
