/*
 * Turns footprint rows into an XML definition file in two stages. Rows are read through a cursor,
 * flattened to maps of field texts and sorted by ascending LoPS; the export then reads the process
 * definition named by each map, resolves its variables and fills a copy of the template's Raster
 * element for each raster it accepts. List order therefore decides the Sequence numbers in the
 * output. A raster or entry that does not fit is skipped silently, whereas a missing template
 * element throws and ends the whole export through RunGuarded. The file is saved as the last step,
 * after the document is complete.
 */
#include "editor/derived_image_definition.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/service_definition.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

using QUARLO::Veldra::GeneralUtility::InnerText;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

// With these flags pugixml keeps no nodes for DOCTYPE declarations, comments or whitespace-only
// text, so the loops over children meet mainly elements and real text.
constexpr unsigned kParse = pugi::parse_default & ~pugi::parse_doctype;
constexpr char kSource[] = "Editora.ServiceBuilder.ExportDiDefFile";

// The flag tells whether the file could be opened, not whether it had content: an empty file gives
// an empty text with ok set to true. Callers must test the flag, not the text.
std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(QUARLO::Veldra::Platform::ToOsPath(path), std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// The first node of an expression anywhere in the document; an ApplicationError when missing.
pugi::xml_node Required(const pugi::xml_node& root, const std::string& xpath) {
  // An expression starting with "//" is evaluated from the document root even when a nested node
  // is passed, and select_node gives the first match in document order.
  const pugi::xml_node node = root.select_node(xpath.c_str()).node();
  if (!node) throw ApplicationError("The element '" + xpath + "' is missing.");
  return node;
}

// Clears the whole content, nested elements included, before writing. The text goes in unescaped
// because pugixml escapes it when saving; an empty text leaves an element without children.
void SetText(pugi::xml_node node, const std::string& text) {
  while (node.first_child()) node.remove_child(node.first_child());
  if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The old content is removed before the markup is parsed, so a throw leaves the node empty. That
// is acceptable here because a throw abandons either the unsaved document or the raster copy being
// filled.
void SetInner(pugi::xml_node node, const std::string& markup) {
  while (node.first_child()) node.remove_child(node.first_child());
  pugi::xml_document fragment;
  // parse_fragment accepts what inner XML may be: several top-level elements, bare text, or
  // nothing at all. A normal parse would reject input without a document element.
  if (!fragment.load_buffer(markup.data(), markup.size(), kParse | pugi::parse_fragment)) {
    throw ApplicationError("The markup '" + markup + "' is not valid.");
  }
  // The parsed nodes belong to the local fragment and die with it on return, so they have to be
  // copied into the target's document.
  for (pugi::xml_node child : fragment.children()) node.append_copy(child);
}

// The child element of a parent, created when missing.
pugi::xml_node Child(pugi::xml_node parent, const char* name) {
  pugi::xml_node child = parent.child(name);
  return child ? child : parent.append_child(name);
}

// Unlike Required, a missing element is not an error: it gives an empty text, and SetInner then
// simply empties its target.
std::string InnerXmlOf(const pugi::xml_node& root, const char* xpath) {
  const pugi::xml_node node = root.select_node(xpath).node();
  return node ? XmlUtility::InnerXml(node) : std::string();
}

// Missing and blank elements both come back as an empty text; use Read where the difference
// matters.
std::string TextOf(const pugi::xml_node& root, const char* xpath) {
  const pugi::xml_node node = root.select_node(xpath).node();
  return node ? chopSpaces(InnerText(node)) : std::string();
}

// The text of a child path below a node, or nothing when the element is missing.
std::optional<std::string> Read(const pugi::xml_node& node, const std::string& path) {
  // The path is relative to the node and its steps are separated by "/". An element that exists
  // but is empty gives an empty string, not nullopt, so FillRaster accepts it.
  const pugi::xml_node found = node.first_element_by_path(path.c_str());
  if (!found) return std::nullopt;
  return chopSpaces(InnerText(found));
}

// Fills one Raster element from a definition raster; false when an element read or written is
// missing (the raster is then left out).
bool FillRaster(pugi::xml_node item, const pugi::xml_node& raster, const std::string& method,
                const pugi::xml_document& rpdef, int sequence) {
  // Writes to direct children and never creates one, so the template's Raster element decides
  // which fields can be filled. A false return may leave the item half filled, which is harmless
  // because the caller then drops that copy.
  auto set = [&](const char* name, const std::string& value) {
    pugi::xml_node target = item.child(name);
    if (!target) return false;
    SetText(target, value);
    return true;
  };
  if (!set("Sequence", std::to_string(sequence))) return false;
  for (const char* name : {"Source", "PixelSize", "FormatName"}) {
    const auto value = Read(raster, name);
    if (!value || !set(name, *value)) return false;
  }
  if (!set("DerivationMethod", method)) return false;

  // When a step of this path is missing the result is a null node, whose child range is empty. The
  // properties are therefore optional and the loops below do nothing.
  const pugi::xml_node properties =
      raster.first_element_by_path("DerivationProcess/Veldra/ImageServiceProperties");
  std::vector<pugi::xml_node> children;
  for (pugi::xml_node child : properties.children()) {
    if (child.type() == pugi::node_element) children.push_back(child);
  }
  // Walking backwards lets the first of several properties with the same name win, since it is
  // written last: children A=1 and A=2 write 2, then 1, and the item keeps 1.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const std::string name = it->name();
    // The lock id is joined with the raster's own id: a property "7" and a RasterId "12" give
    // "7.12". Here a missing RasterId rejects the raster, while other properties are copied as
    // they are.
    if (StringUtility::isEqualString(name, "LockImageID", true)) {
      const auto rasterId = Read(raster, "DerivationProcess/Veldra/RasterProperties/RasterId");
      if (!rasterId) return false;
      if (!set("LockImageID", chopSpaces(InnerText(*it)) + "." + *rasterId)) return false;
      continue;
    }
    // The search covers the item's whole document, so nested elements are reached too, not just
    // direct children as with set. A property with no matching element in the template is ignored.
    const pugi::xml_node target = item.select_node(("//" + name).c_str()).node();
    if (target) SetText(target, chopSpaces(InnerText(*it)));
  }

  // Method "D" keeps its extent one level deeper, so XMin is read from
  // "DerivationProcess/Veldra/RasterProperties/XMin"; "S" and "T" read
  // "DerivationProcess/Veldra/XMin".
  const std::string extentPath =
      method == "D" ? "DerivationProcess/Veldra/RasterProperties/" : "DerivationProcess/Veldra/";
  // Extent and format fields are written after the properties, so they override a property that
  // had set the same child.
  for (const char* name : {"XMin", "XMax", "YMin", "YMax"}) {
    const auto value = Read(raster, extentPath + name);
    if (!value || !set(name, *value)) return false;
  }
  pugi::xml_node srs = item.child("Srs");
  // A "D" raster needs a spatial reference and takes the first one found anywhere in the
  // definition. For "S" and "T" the template's Srs is removed, so no placeholder content reaches
  // the output.
  if (method == "D") {
    const pugi::xml_node first = rpdef.select_node("//Srs").node();
    if (!first || !srs) return false;
    SetInner(srs, XmlUtility::InnerXml(first));
  } else if (srs) {
    item.remove_child(srs);
  }
  // These are mandatory in both the definition and the template item: one missing element leaves
  // the whole raster out.
  for (const char* name : {"NCols", "NRows", "PixelType", "BitDepth", "NBands", "CompressionMethod",
                           "CompressionQuality", "TileWidth", "TileHeight"}) {
    const auto value = Read(raster, std::string("FormatInfo/") + name);
    if (!value || !set(name, *value)) return false;
  }
  return true;
}

}  // namespace

std::string DerivedImageDefinition::ResolveVariables(const std::string& rpdefXml,
                                                     const Hashtable& entry) {
  // This parse just looks for a Variables element. Text that does not parse is returned unchanged,
  // and the caller's own parse then decides what to do with it.
  pugi::xml_document probe;
  if (!probe.load_buffer(rpdefXml.data(), rpdefXml.size(), kParse) ||
      !probe.select_node("//Variables")) {
    return rpdefXml;
  }
  std::string text = rpdefXml;
  for (const auto& [name, value] : entry) {
    std::string escaped;
    // Escaping goes character by character over the original value, so nothing is escaped twice:
    // "A&B" becomes "A&amp;B" and reads back as "A&B" when the resolved text is parsed.
    for (char c : value) {
      switch (c) {
        case '&':
          escaped += "&amp;";
          break;
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        default:
          escaped += c;
      }
    }
    // Substitution works on the raw text, so placeholders are found wherever they stand in the
    // document. Those without a field of that name in the entry stay as they are.
    StringUtility::replaceAll(text, "$(" + name + ")", escaped);
  }
  return text;
}

// Gathers the two input texts and leaves the merging to ExportWithTemplate. The service definition
// is read before the template is looked for, so when both are missing the status names the service
// definition.
bool DerivedImageDefinition::ExportDiDefFile(const DerivedImageList& list,
                                             const std::string& serviceDefinition,
                                             const std::string& didefPath, IStatus* status,
                                             const std::string& rasterSourceField) {
  if (status != nullptr) status->Clear(kSource);
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, kSource, false, [&] {
    bool ok = false;
    const std::string definition = ReadFile(serviceDefinition, &ok);
    if (!ok) {
      if (status != nullptr) {
        status->Append(ServiceBuilderIds::FileNotFound,
                       Message("ServiceEditor.FileNotFound", {serviceDefinition}), "", "");
      }
      return false;
    }
    const std::string templatePath =
        ServiceEditorUtility::GetCommonXadefFolder() + ServiceFolderStructure::DIDefTemplate;
    // Checked ahead of the load so that a missing template is reported with its own id and
    // details.
    if (!QUARLO::Veldra::GeneralUtilityLib::FileExists(templatePath)) {
      if (status != nullptr) {
        status->Append(ServiceBuilderIds::FileNotFound,
                       Message("ServiceEditor.FileNotFound", {templatePath}), "",
                       ResMan::GetString("ServiceEditor.XadefNotFound.Details"));
        ServiceEditorUtility::LogStatus(nullptr, status);
      }
      return false;
    }
    // The template is expanded into default XML first, because the merge fills elements that must
    // already exist. An empty result counts as failure.
    const std::string templateXml =
        QUARLO::Veldra::GeneralUtility::FormuloUtility::CreateDefaultXml(templatePath, status);
    if (templateXml.empty()) {
      ServiceEditorUtility::LogStatus(nullptr, status);
      return false;
    }
    return ExportWithTemplate(list, templateXml, definition, didefPath, status, rasterSourceField);
  });
}

// Works in a fixed order: parse both inputs, fill the header elements, take the Raster pattern,
// append the filled copies, then create the folder and save. A failure before the folder step
// leaves the disk untouched.
bool DerivedImageDefinition::ExportWithTemplate(const DerivedImageList& list,
                                                const std::string& templateXml,
                                                const std::string& serviceDefinitionXml,
                                                const std::string& didefPath, IStatus* status,
                                                const std::string& rasterSourceField) {
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, kSource, false, [&] {
    pugi::xml_document service;
    if (!XmlUtility::LoadXml(serviceDefinitionXml, service, status)) return false;
    pugi::xml_document document;
    if (!XmlUtility::LoadXml(templateXml, document, status)) {
      ServiceEditorUtility::LogStatus(nullptr, status);
      return false;
    }

    SetText(Required(document, "//DerivedImageDefinition/Version"), "1.0.0.1");
    SetInner(Required(document, "//Service/Name"), InnerXmlOf(service, "//Definition/Name"));
    const std::string projection = TextOf(service, "//Definition/Srs/Prj");
    SetText(Required(document, "//RasterDefaults/Srs/Prj"), projection);
    pugi::xml_node properties = Required(document, "//ImageServiceProperties");
    // This replaces all the content of the properties element, so it has to come before the three
    // settings below, which would otherwise be wiped. Child reuses an element that came with the
    // defaults and adds it when absent.
    SetInner(properties, InnerXmlOf(service, "//DefaultClientProperties"));
    SetText(Child(Child(properties, "Srs"), "Prj"), projection);
    SetText(Child(properties, "ServiceKey"), TextOf(service, "//Info/ServiceKey"));
    SetText(Child(properties, "SkipServiceProcess"), "True");
    SetText(Required(document, "//CompressionMethod"), "None");
    SetInner(Required(document, "//SkipExistingImages"),
             InnerXmlOf(service, "//ServiceEditorDefaults/SkipExistingImages"));
    SetText(Required(document, "//ProcessBasedOnPixelSizes"), "True");

    pugi::xml_node rasters = Required(document, "//DerivedRasters");
    // The pattern is kept as text and taken before the container is emptied. Without it the sample
    // raster would either be lost or end up in the output.
    const std::string pattern = XmlUtility::OuterXml(Required(document, "//DerivedRasters/Raster"));
    while (rasters.first_child()) rasters.remove_child(rasters.first_child());

    // Advances after a raster is appended, so numbers have no gaps and run on across entries: of
    // three rasters with the second rejected, the others get 1 and 2.
    int sequence = 1;
    for (const Hashtable& entry : list) {
      const auto source = entry.find(rasterSourceField);
      if (source == entry.end() || chopSpaces(source->second).empty()) continue;
      // The guard is per entry, so one bad definition does not stop the export. Rasters of that
      // entry appended before the exception stay in the document.
      try {
        bool ok = false;
        const std::string text = ReadFile(chopSpaces(source->second), &ok);
        if (!ok) continue;
        const std::string resolved = ResolveVariables(text, entry);
        pugi::xml_document rpdef;
        if (!rpdef.load_buffer(resolved.data(), resolved.size(), kParse)) continue;
        // This name hides the parameter of the same name inside the block. The set supplies the
        // count alone; XPath positions start at 1, and so does the loop.
        const pugi::xpath_node_set list = rpdef.select_nodes("//Rasters/Raster");
        for (size_t i = 1; i <= list.size(); ++i) {
          const std::string query = "//Rasters/Raster[" + std::to_string(i) + "]";
          const pugi::xml_node raster = rpdef.select_node(query.c_str()).node();
          if (!raster) continue;
          // child_value gives an empty string for a missing element, so the length test covers
          // missing, blank and longer values alike. A lower-case "s" is accepted and written as
          // "S".
          std::string method = chopSpaces(raster.child_value("DerivationMethod"));
          if (method.size() != 1) continue;
          method = StringUtility::toUpper(method);
          if (method != "S" && method != "T" && method != "D") continue;
          // Each raster starts from a fresh parse of the pattern, so values from a previous or
          // rejected raster cannot leak into it.
          pugi::xml_document fragment;
          if (!fragment.load_string(pattern.c_str(), kParse)) continue;
          pugi::xml_node item = fragment.document_element();
          if (!FillRaster(item, raster, method, rpdef, sequence)) continue;
          // The item lives in the fragment, which ends with this iteration, hence the deep copy.
          rasters.append_copy(item);
          ++sequence;
        }
      } catch (const std::exception&) {
        continue;  // an entry that cannot be read contributes nothing
      }
    }

    if (!ServiceEditorUtility::CreateFolder(StringUtility::getFolder(didefPath),
                                            ServiceBuilderIds::CreateDirFailed, status)) {
      return false;
    }
    const std::string os = QUARLO::Veldra::Platform::ToOsPath(didefPath);
    // An empty list, or one with no usable raster, still gives a file: the header elements are
    // filled and DerivedRasters is empty.
    return document.save_file(os.c_str(), "  ", pugi::format_default, pugi::encoding_utf8);
  });
}

namespace {

namespace Selv = QUARLO::Veldra::Selv;

// Rows meeting the filter (restricted to the selection), sorted by LoPS ascending, as maps.
void CollectRows(Selv::IFeatureClass& footprints, Selv::QueryFilter filter,
                 const std::vector<int64_t>* selection, const std::string& rasterSourceField,
                 const DerivedImageLists::SourceResolver& resolver,
                 std::vector<std::pair<double, Hashtable>>* rows) {
  // A null and an empty selection mean the same: no restriction, so the filter runs over all rows.
  if (selection != nullptr && !selection->empty()) filter.oids = *selection;
  filter.orderBy.push_back({"LoPS", true});
  std::string error;
  Selv::CursorPtr cursor = footprints.Search(&filter, &error);
  // The callers run this inside RunGuarded, so the exception does not pass as an empty result
  // without a reason.
  if (!cursor) throw ApplicationError("Could not read the footprint rows. " + error);
  const int32_t loPS = footprints.FindField("LoPS");
  const int32_t sourceIndex = footprints.FindField(rasterSourceField);
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    // A resolver takes precedence over the stored field. With neither a resolver nor the field,
    // the source is blank and the row is skipped.
    std::string source =
        resolver ? resolver(*feature) : (sourceIndex >= 0 ? feature->ValueText(sourceIndex) : "");
    if (chopSpaces(source).empty()) continue;
    Hashtable values;
    const Selv::Fields& fields = feature->Fields();
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const Selv::Field& field = fields.At(i);
      if (field.type == Selv::FieldType::kGeometry) continue;
      values[field.name] = feature->ValueText(i);
    }
    // Set after the loop so that the resolved path replaces the stored text; the export opens the
    // file under this key.
    values[rasterSourceField] = source;
    // LoPS may arrive as a floating or an integer value. A missing field or a value of another
    // kind counts as 0, which places the row ahead of those with positive values.
    double lo = 0;
    if (loPS >= 0) {
      const Selv::FieldValue v = feature->Value(loPS);
      if (const auto* d = std::get_if<double>(&v)) lo = *d;
      if (const auto* n = std::get_if<int64_t>(&v)) lo = static_cast<double>(*n);
    }
    rows->emplace_back(lo, std::move(values));
  }
}

// Needed although each query asks for an order, because rows of several queries may be joined: 2,
// 8 from one and 4 from the next become 2, 4, 8. The stable sort keeps rows of equal LoPS in
// collection order.
DerivedImageList Sorted(std::vector<std::pair<double, Hashtable>> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  DerivedImageList list;
  for (auto& row : rows) list.push_back(std::move(row.second));
  return list;
}

}  // namespace

DerivedImageList DerivedImageLists::GetDerivedRastersList(Selv::IFeatureClass& footprints,
                                                          const std::vector<int64_t>* selection,
                                                          const std::string& rasterSourceField,
                                                          const SourceResolver& resolver,
                                                          IStatus* status) {
  return RunGuarded<DerivedImageList>(
      status, ServiceBuilderIds::Undefined, "Editora.ServiceBuilder.GetDerivedRastersList", {},
      [&] {
        Selv::QueryFilter filter;
        // Both inequalities have to hold for a row to stay.
        filter.Where("RasterType", Selv::Compare::kNotEqual, std::string("ServiceOverview"))
            .Where("RasterType", Selv::Compare::kNotEqual, std::string("DerivedTile"));
        std::vector<std::pair<double, Hashtable>> rows;
        CollectRows(footprints, filter, selection, rasterSourceField, resolver, &rows);
        return Sorted(std::move(rows));
      });
}

DerivedImageList DerivedImageLists::GetDerivedImagesList(Selv::IFeatureClass& footprints,
                                                         const std::vector<int64_t>* selection,
                                                         const std::string& rasterType,
                                                         const std::string& rasterSourceField,
                                                         const SourceResolver& resolver,
                                                         IStatus* status) {
  return RunGuarded<DerivedImageList>(
      status, ServiceBuilderIds::Undefined, "Editora.ServiceBuilder.GetDerivedImagesList", {}, [&] {
        std::vector<std::string> types;
        for (const char* known : {"DerivedTile", "ServiceOverview", "RPDef"}) {
          // The filter gets the known spelling, not the caller's: "rpdef" searches for "RPDef".
          if (StringUtility::isEqualString(rasterType, known, true)) types.push_back(known);
        }
        if (StringUtility::isEqualString(rasterType, "DerivedImage", true)) {
          types = {"DerivedTile", "ServiceOverview"};
        }
        std::vector<std::pair<double, Hashtable>> rows;
        // One query per type, all adding to the same rows. With no recognised type the loop does
        // not run and the table is not read.
        for (const std::string& type : types) {
          Selv::QueryFilter filter;
          filter.Where("RasterType", Selv::Compare::kEqual, type);
          CollectRows(footprints, filter, selection, rasterSourceField, resolver, &rows);
        }
        return Sorted(std::move(rows));
      });
}

DerivedImageList DerivedImageLists::PrepareDerivedImagesList(Selv::IFeatureClass& footprints,
                                                             const std::vector<int64_t>* selection,
                                                             const std::string& rasterSourceField,
                                                             const SourceResolver& resolver,
                                                             IStatus* status) {
  if (status != nullptr) status->Clear("Editora.ServiceBuilder.GenerateDerivedImages");
  // The status is cleared once above, before both lists are built, so items from the first remain
  // beside those of the second.
  DerivedImageList list =
      GetDerivedRastersList(footprints, selection, rasterSourceField, resolver, status);
  DerivedImageList images = GetDerivedImagesList(footprints, selection, "DerivedImage",
                                                 rasterSourceField, resolver, status);
  // The two lists are joined without sorting again: LoPS ascends within each part, not over the
  // whole, and derived rasters come first in the export.
  list.insert(list.end(), images.begin(), images.end());
  return list;
}

}  // namespace Editora
