// `TvMod`: shows an XML document in a tree view, one entry per element, text and comment, with
// attributes appended to their element's entry or as entries of their own.
// Not thread-safe: fills a tree view of the calling thread's window system.
#pragma once

#include <cstdint>

#include "platform/ui/common_controls.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo::TvMod {

// Entry colours (0x00BBGGRR).
inline constexpr uint32_t kElementColour = 0x000000;
inline constexpr uint32_t kTextColour = 0xFF0000;
inline constexpr uint32_t kCommentColour = 0x008000;
inline constexpr uint32_t kAttributeColour = 0x808080;
inline constexpr uint32_t kDeclarationColour = 0x000080;

// Clears the tree and fills it from the node's first child (the root entry, expanded).
void LoadTree(const Platform::Xml::Node& node, Platform::Ui::TreeView& tree,
              bool attributesAsEntries);
// Adds the node (by its kind) below the parent entry, then its attributes and children.
void AddChildNodes(const Platform::Xml::Node& node, int32_t parent, Platform::Ui::TreeView& tree,
                   bool attributesAsEntries);

}  // namespace QUARLO::Veldra::Formulo::TvMod
