/*
 * Fills a tree view from an XML node by recursive descent. LoadTree empties the view and makes the
 * root entry, then hands that node's children one by one to AddChildNodes, which calls itself for
 * the next level. The entry id links the levels: a call passes down the id of the entry it made,
 * or the id it was given when the node's kind gets no entry.
 */
#include "forms/tree_loader.h"

#include <string>

namespace QUARLO::Veldra::Formulo::TvMod {

using Platform::Ui::TreeView;
using Platform::Xml::Node;
using Platform::Xml::NodeType;

namespace {

// Cuts the prefix at the first colon, so "a:item" gives "item"; a name without a colon comes back
// whole.
std::string BaseName(const std::string& name) {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

int32_t AddEntry(TreeView& tree, int32_t parent, const std::string& text, uint32_t colour) {
  // Parent 0 means that there is no entry above, so the new one goes last at the top level.
  const int32_t id =
      tree.AddNode(parent, parent == 0 ? TreeView::kLast : TreeView::kChild, "", text);
  tree.Node(id).foreColor = colour;
  tree.SetExpanded(id, true);
  return id;
}

}  // namespace

void LoadTree(const Node& node, TreeView& tree, bool attributesAsEntries) {
  tree.ClearNodes();
  const Node first = node.FirstChild();
  if (first.IsNull()) return;
  const int32_t root = AddEntry(tree, 0, first.Name(), kElementColour);
  const Platform::Xml::NodeList children = first.ChildNodes();
  for (int32_t i = 0; i < children.Length(); ++i) {
    AddChildNodes(children.Item(i), root, tree, attributesAsEntries);
  }
}

void AddChildNodes(const Node& node, int32_t parent, TreeView& tree, bool attributesAsEntries) {
  int32_t entry = parent;
  const NodeType type = node.Type();
  switch (type) {
    case NodeType::kElement:
      entry = AddEntry(tree, parent, BaseName(node.Name()), kElementColour);
      break;
    case NodeType::kText:
    case NodeType::kCData:
      entry = AddEntry(tree, parent, node.Text(), kTextColour);
      break;
    case NodeType::kComment:
      entry = AddEntry(tree, parent, "* " + node.Text() + " *", kCommentColour);
      break;
    default:
      break;  // no entry: attributes and children go to the parent entry
  }
  // Attributes of these two kinds get entries of their own whatever attributesAsEntries says.
  const bool declaration =
      type == NodeType::kDeclaration || type == NodeType::kProcessingInstruction;
  for (const auto& [name, value] : node.Attributes()) {
    if (declaration) {
      AddEntry(tree, entry, "{{" + name + "=" + value + "}}", kDeclarationColour);
    } else if (attributesAsEntries) {
      AddEntry(tree, entry, "[" + name + "=" + value + "]", kAttributeColour);
    } else if (entry != 0) {
      tree.Node(entry).text += " [" + name + "=" + value + "]";
    }
  }
  const Platform::Xml::NodeList children = node.ChildNodes();
  for (int32_t i = 0; i < children.Length(); ++i) {
    AddChildNodes(children.Item(i), entry, tree, attributesAsEntries);
  }
}

}  // namespace QUARLO::Veldra::Formulo::TvMod
