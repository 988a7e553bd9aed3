// Description labels measured before the controls are made, the presence of an element in the
// edited instance, and the meta-attributes of the attribute definition.
#include <algorithm>
#include <exception>

#include "forms/builder/builder_numbers.h"
#include "forms/form_strings.h"
#include "forms/instance_builder.h"
#include "forms/node_access.h"
#include "forms/object/xfdef.h"
#include "forms/value_conversion.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Xml::Node;

// Looks up meta-attributes in the attribute definition and uses the descriptions it finds to
// measure label widths before the controls exist. A lookup tries the template records first, then
// the group element itself; the localized lookup builds on that and tries the localized name
// before the plain one. MeasureLabels files the descriptions in clsColumnWidths under a column key
// and left position, and ApplyPlacement later asks for the width with the same pair.
bool XFDef::GetMetaAttrib(const std::string& key, const std::string& parents,
                          const std::string& trueParent, bool groupMode, std::string* value) const {
  (void)trueParent;
  std::string found;
  if (GetXadAttrib(templates_, Globals(), key, parents, 1, groupMode, &found) ||
      GroupElementAttrib(key, parents, &found)) {
    *value = found;
    return true;
  }
  return false;
}

// The records of the definition hold the members of a repeated group, not the attributes that
// the group element carries itself (its _KEY_, _EDIT_, _DESCRIPTION_): those are read from the
// group element of the attribute definition.
bool XFDef::GroupElementAttrib(const std::string& key, const std::string& groupPath,
                               std::string* value) const {
  const clssGlobals_& g = Globals();
  if (!g.xad_ || !g.colGrps_xad) return false;
  const std::vector<std::string>& paths = g.colGrps_xad->getColxPaths();
  // Only a path registered as a group is searched, so an ordinary parent element never supplies
  // its attributes here.
  if (std::find(paths.begin(), paths.end(), groupPath) == paths.end()) return false;
  std::string xpath;
  std::string last;
  if (!xMain::DocPathToXPath(groupPath, &xpath, &last)) return false;
  try {
    const Node attribute = g.xad_->SelectSingleNode(xpath).AttributeNode(key);
    // An attribute that is present but empty still counts as found; DescriptionOf checks for that
    // itself.
    if (attribute.IsNull()) return false;
    *value = attribute.Text();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool XFDef::GetLocalizedMetaAttrib(const std::string& name, const std::string& meta,
                                   const std::string& parents, const std::string& trueParent,
                                   bool groupMode, std::string* value) const {
  const std::string localized = xMain::GetLocalizedAttribName(name, meta);
  // When both names are equal the first search is skipped, as it would repeat the second. A
  // localized attribute that is found ends the search even when its text is empty.
  if (localized != name + meta && GetMetaAttrib(localized, parents, trueParent, groupMode, value)) {
    return true;
  }
  return GetMetaAttrib(name + meta, parents, trueParent, groupMode, value);
}

// Tells whether an instance holds the element under its container. The container is the path of
// ancestors that GetPlacementContext collects, without tabs and frames; the caller's path serves
// only when that walk gives none. The scratch record keeps the walk from disturbing the builder's
// own.
bool XFDef::IsDefinedElement(const std::string& name, const Node& node, const std::string& path) {
  if (name == "__GROUP__") return false;
  PlacementRecord scratch;
  std::string container;
  GetPlacementContext(node, scratch, &container);
  if (container.empty()) container = path;
  for (const auto& instance : Globals().colNodes_) {
    if (!instance) continue;
    ModelRecord record;
    if (xMain::FindNodeInfo(name, *instance, &record, container)) return true;
  }
  return false;
}

namespace {

// The description of an element: its name unless the attribute definition gives a non-empty one.
std::string DescriptionOf(const XFDef& form, const std::string& name, const std::string& parents,
                          const std::string& trueParent, bool groupMode) {
  std::string value;
  if (form.GetLocalizedMetaAttrib(name, "_DESCRIPTION_", parents, trueParent, groupMode, &value) &&
      !value.empty()) {
    return value;
  }
  return name;
}

}  // namespace

void XFDef::MeasureLabels(const xmlInstance& layout) {
  if (!clsColumnWidths) clsColumnWidths = std::make_unique<clsxfdfrmt>();
  int32_t x = nCurX;
  std::string value;
  if (layout.nChild != 0) {
    for (const auto& e : layout.cNodes_) {
      if (!e || !IsDefinedElement(e->szName, e->xmlNode_, "")) continue;
      const std::string description =
          DescriptionOf(*this, e->szName, e->szParents, e->szTrueParent, false);
      if (GetAttribValue(layout, e->szName + "_LEFT_", &value)) {
        const int32_t left = BuilderNumbers::LeadingInt(value);
        // A left of zero is passed over and the column stays where it was. Another value moves
        // nCurX beyond this pass: with Name_LEFT_ = 20, the label of an earlier row also lands at
        // 20, since measuring ends before placing begins.
        if (left != 0) {
          nCurX = static_cast<int16_t>(left);
          x = left;
        } else {
          x = nCurX;
        }
      }
      clsColumnWidths->addNodePath(kCommonColumnKey, static_cast<int16_t>(x), description + ":  ");
    }
  }
  if (layout.nAttribs != 0) {
    for (const auto& a : layout.aNodes_) {
      if (!a || !IsDefinedElement(a->szAttribute, a->xmlNode_, a->szParents)) continue;
      const std::string description =
          DescriptionOf(*this, a->szAttribute, a->szParents, a->szTrueParent, false);
      if (GetAttribValue(layout, a->szAttribute + "_LEFT_", &value)) {
        // Attributes move only the local x, not nCurX, and a zero is taken here.
        x = BuilderNumbers::LeadingInt(value);
      }
      clsColumnWidths->addNodePath(kCommonColumnKey, static_cast<int16_t>(x), description + ":  ");
    }
  }
  for (const std::string& path : Globals().colGrps_xfd->getColxPaths()) {
    std::shared_ptr<clsColNames> names;
    if (!Globals().colGrps_xfd->getColGrp(path, &names) || !names ||
        names->getColxmlInst().empty()) {
      continue;
    }
    int16_t position = 0;
    if (!xMain::FindGroupXPathIndex(path, Globals(), &position) || position == 0) continue;
    // Measuring the first record is enough: the descriptions depend on names and the definition,
    // not on the values of a record.
    const auto& first = names->getColxmlInst().front();
    if (!first) continue;
    for (const auto& m : first->cNodes_) {
      if (!m) continue;
      const std::string description =
          DescriptionOf(*this, m->szName, m->szParents, m->szTrueParent, true);
      // Members are keyed by their group's path, as ApplyPlacement does in group mode, at the x
      // the passes above left.
      clsColumnWidths->addNodePath(path, static_cast<int16_t>(x), description + ":  ");
    }
  }
}

}  // namespace QUARLO::Veldra::Formulo
