// Builds the instance model (element and attribute records, group occurrences) from a document.
// Not thread-safe: works on one form's shared state on its user-interface thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "forms/instance_model.h"
#include "forms/shared_state.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

// The three walks: the instance, the attribute definition's templates, the form definition.
inline constexpr int kWalkInstance = 0;
inline constexpr int kWalkDefinition = 1;
inline constexpr int kWalkForm = 2;

using RecordSets = std::vector<std::shared_ptr<xmlInstance>>;

// The deepest nesting a walked document may have below a selected node.
inline constexpr size_t kMaxNestingDepth = 1000;

// Selects the xpath in the document and builds one record set of all selected nodes into
// *target. False when nothing is selected; false with status 3 (text unchanged) on an error;
// false with status 3 and a text that says so when a selected node holds nodes nested more than
// kMaxNestingDepth levels below it. Empty elements get an empty placeholder text child in the
// document.
[[nodiscard]] bool BuildInstances(const std::string& xpath, RecordSets* target,
                                  const Platform::Xml::Document& document, clsGrpNames& groups,
                                  int mode, clssGlobals_& state);

// How many levels of nodes lie below the node (0 for a node without children).
[[nodiscard]] size_t NestingDepth(const Platform::Xml::Node& node);

// The builder: the records of the node and of everything below it, in document order.
void BuildNodeRecords(const Platform::Xml::Node& node, std::shared_ptr<xmlInstance> records,
                      clsGrpNames& groups, int mode, const clssGlobals_& state);

// The first registered group path that contains the reference path (the node path of the node,
// kind 2, or of its parent, kind 1) without being equal to it, followed by "/" and the name.
[[nodiscard]] bool FindGroupPath(const clsGrpNames& groups, const Platform::Xml::Node& node,
                                 const std::string& name, std::string* path, int kind);

// Whether the element is one occurrence of a repeated group.
[[nodiscard]] bool IsRepeatedGroup(const Platform::Xml::Node& element, int mode);

// Adds an element record "__GROUP__" with the group name unless the record set has one; true
// when it added one.
bool EnsureGroupMarker(xmlInstance& records, const std::string& groupName,
                       const Platform::Xml::Node& node);

// The value of a meta-attribute in the attribute definition's templates: the first attribute
// record of the first template record set named `name` whose path equals parentPath (any path
// when parentPath is empty). With isGroup, through the definition's group list.
[[nodiscard]] bool GetXadAttrib(const RecordSets& templates, const clssGlobals_& state,
                                const std::string& name, const std::string& parentPath,
                                int32_t groupArgument, bool isGroup, std::string* value);

}  // namespace QUARLO::Veldra::Formulo
